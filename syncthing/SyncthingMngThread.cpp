#include "SyncthingMngThread.h"

#include "platform/FileUtil.h"
#include "platform/Logging.h"
#include "platform/NodeApiKey.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/MngThreadCommon.h"

#include <chrono>
#include <iterator>

using namespace mng_thread;

namespace {

const int kWatchdogMs = 180000;
const int kRetrySleepMs = 500;
const int kDeviceIdAttempts = 21;
const int kAlarmClientKind = 1;
// Syncthing's system status (listener port, restarts) is read every this many cycles.
const int kStatusEveryCycles = 5;
// Reads made every cycle must not hold the cycle (and the broadcast) when Syncthing
// hangs; configuration changes keep the client's full limit.
const std::chrono::milliseconds kPollTimeLimit{800};

// getCurModuleDir has no trailing separator, so one goes before the relative part.
QString installDir(const std::string& relative) {
    const std::string moduleDir = qor_public::CFileUtil::getCurModuleDir();
    return QString::fromStdString(qor_public::CFileUtil::getSimplePath(moduleDir + "/" + relative));
}

// The setting's documented default: published, so it keeps nobody out.
const char* const kPublishedApiKey = "wqplx@2368";

// Without a key of its own the node must not run: init() refuses an empty one.
qor_public::SServiceSettings loadSettings() {
    qor_public::SServiceSettings settings;
    std::string error;
    if (!qor_public::loadServiceSettings(settings, error)) QLOG_ERROR("%s", error.c_str());
    if (!qor_public::resolveNodeApiKey(settings, true, error)) {
        QLOG_ERROR("%s", error.c_str());
        settings.apiKey.clear();
    } else if (settings.apiKey == kPublishedApiKey) {
        QLOG_WARN(
            "api_key in vantrel.conf is the published default: any local user can "
            "drive syncthing with it; remove it or set a key of this node's own");
    }
    return settings;
}

}  // namespace

QString mng_thread::syncthingProgram() {
    return QString::fromStdString(qor_public::CFileUtil::getPathOfBinFile("syncthing"));
}

SyncthingMngThread::SyncthingMngThread(const SAppRunInfo& appRunInfo)
    : CTimerThreadBase("SyncthingMngThread", kPeriodMs, kWatchdogMs, true),
      m_strHomeDir(installDir("../../data/syncthing_home")),
      m_strDataDir(installDir("../../data")),
      m_objHome(m_strHomeDir),
      m_objComm(nullptr, nullptr),
      m_stAppRunInfo(appRunInfo),
      m_pAlmApi(nullptr),
      m_nEventSince(0),
      m_stSettings(loadSettings()),
      m_objDialOrder(static_cast<size_t>(m_stSettings.maxPeers)),
      m_nServerPid(0) {}

SyncthingMngThread::~SyncthingMngThread() {
    quit();  // no cycle may still run while the members go
    // Nothing watches the health alarms from here on; a restart raises what still holds.
    if (m_ptrHealthMonitor) m_ptrHealthMonitor->clearRaised();
    if (m_ptrExpectedNodes) m_ptrExpectedNodes->clearRaised();
    stopOnExit();
    if (m_pAlmApi != nullptr) {
        m_pAlmApi->suspendThread(true);
        delete m_pAlmApi;
        m_pAlmApi = nullptr;
    }
}

bool SyncthingMngThread::init() {
    if (m_stSettings.apiKey.empty()) {
        QLOG_ERROR("no syncthing api key");
        return false;
    }
    if (!stopSyncthingOrLog(kChildWaitMs)) return false;
    if (!loadCfg()) {
        QLOG_ERROR("cannot laod cfg");
        return false;
    }
    if (!prepareSyncthingHome()) {
        QLOG_ERROR("cannot prepare syncthing homedir");
        return false;
    }
    if (!startSyncthing()) {
        QLOG_ERROR("cannot start syncthing ");
        return false;
    }
    if (!subscribeBroadcast()) return false;
    createRestClient();
    SNodeInfo node;
    if (m_ptrSysInfo->getLocalNodeInfo(node) != 0) {
        QLOG_ERROR("getLocalNodeInfo failed!");
        return false;
    }
    m_strNodeName = node.name;
    m_strNodeDesc = node.description;
    m_objAlarmTexts = CAlarmTexts(m_strNodeName, m_strNodeDesc);
    m_vecNodeAddresses.assign(std::begin(node.addresses), std::end(node.addresses));
    m_pAlmApi = new qor_service::CAlmApiForApp(node.domainId, kAlarmClientKind);
    m_pAlmApi->resumeThread();
    createHealthWatches();
    resume();
    return true;
}

void SyncthingMngThread::createHealthWatches() {
    auto sink = [this](qor_service::enAlarmStatus status, qor_idlfile::enAlmStyle style,
                       std::string keyIdTag, std::string almText) {
        return sendAlarm(status, style, std::move(keyIdTag), std::move(almText));
    };
    m_ptrExpectedNodes = std::make_unique<CExpectedNodes>(
        m_objAlarmTexts, sink, m_stSettings.clusterNodes, m_strNodeName, Clock::now());
    m_ptrHealthMonitor = std::make_unique<CHealthMonitor>(
        m_objAlarmTexts, sink,
        CHealthMonitor::SSyncthingApi{m_ptrPollRestOp, m_ptrObjMapper, m_stSettings.apiKey},
        m_mapFolders, [this] { return peerNames(); });
}

CHealthMonitor::PeerNames SyncthingMngThread::peerNames() const {
    CHealthMonitor::PeerNames names;
    for (const auto& peer : m_mapPeerDevices) {
        const auto announcement = m_mapPeerAnnouncements.find(peer.first);
        names[peer.first] =
            announcement == m_mapPeerAnnouncements.end() ? "" : announcement->second.nodeName;
    }
    return names;
}

void SyncthingMngThread::createRestClient() {
    m_ptrObjMapper = std::make_shared<CJsonObjectMapper>();
    m_ptrRestOp = CSynctingRestOp::createShared();
    m_ptrPollRestOp = CSynctingRestOp::createShared(CSynctingRestOp::kDefaultHost,
                                                    CSynctingRestOp::kDefaultPort, kPollTimeLimit);
    m_bOptionsPending = m_stSettings.closedNetwork;
}

// After the device id, the REST API answers within about a second: waiting for it
// lets the first broadcast already carry this node's addresses.
int SyncthingMngThread::beforeExecute() {
    for (int retryCnt = 0; retryCnt < kDeviceIdAttempts; ++retryCnt) {
        if (getDeviceId()) {
            if (!waitForRestApi() && m_objHome.origin() == CSyncthingHome::Origin::Kept &&
                serverEnded()) {
                startOverFromNewHome();
            }
            if (m_objHome.origin() == CSyncthingHome::Origin::Replaced) alarmIdentityReset();
            applyClosedNetworkOptions();
            return 0;
        }
        QLOG_ERROR("cannot get device id,retryCnt:%d", retryCnt);
        if (!sleepUnlessQuitting(kRetrySleepMs)) return 1;
    }
    QLOG_ERROR("beyond limited times to get device id, stop syncthing");
    stopSyncthing();
    return 1;
}

void SyncthingMngThread::execute() {
    getEventAndAlarm();
    if (m_bEventPollAnswered && ++m_nCycle % kStatusEveryCycles == 0) readSyncthingStatus();
    broadcast();
    m_ptrHealthMonitor->onCycle(m_bEventPollAnswered, Clock::now());
    m_ptrExpectedNodes->onCycle(Clock::now());
    recvBroadcastAndReConf();
}
