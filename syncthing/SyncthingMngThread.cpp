#include "SyncthingMngThread.h"

#include "platform/FileUtil.h"
#include "platform/Logging.h"
#include "platform/NodeApiKey.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingStatusDto.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/WallClock.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace {

const int kPeriodMs = 1000;
const int kWatchdogMs = 180000;
const int kRetrySleepMs = 500;
const int kDeviceIdAttempts = 21;
const int kAlarmClientKind = 1;
// Syncthing's system status (listener port, restarts) is read every this many cycles.
const int kStatusEveryCycles = 5;
// A configuration change is tried once per cycle while Syncthing does not answer.
const int kChangeAttempts = 60;
// Syncthing's REST API answers about a second after its start. One that refuses its
// home retries for about four seconds before it ends, which the wait must see.
// Until it listens a poll is refused at once; the first broadcast goes out, and the
// peers dial this node, within a poll of its answer.
const std::chrono::milliseconds kRestApiWait{10000};
const int kRestApiPollMs = 25;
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

SyncthingMngThread::SyncthingMngThread(const SAppRunInfo& appRunInfo, unsigned short restPort)
    : CTimerThreadBase("SyncthingMngThread", kPeriodMs, kWatchdogMs, true),
      m_stSettings(loadSettings()),
      m_strHomeDir(installDir("../../data/syncthing_home")),
      m_strDataDir(installDir("../../data")),
      m_nRestPort(restPort),
      m_objProcess(m_strHomeDir, m_stSettings.apiKey, restPort),
      m_objPeers(static_cast<size_t>(m_stSettings.maxPeers)),
      m_objConflicts([this](const std::string& folder, const std::string& name) {
          raiseConflictAlarm(folder, name);
      }),
      m_objPush(kChangeAttempts),
      m_objRemoval(kChangeAttempts),
      m_objComm(nullptr, nullptr),
      m_stAppRunInfo(appRunInfo),
      m_pAlmApi(nullptr) {}

SyncthingMngThread::~SyncthingMngThread() {
    quit();  // no cycle may still run while the members go
    // Nothing watches the health alarms from here on; a restart raises what still holds.
    if (m_ptrHealthMonitor) m_ptrHealthMonitor->clearRaised();
    if (m_ptrExpectedNodes) m_ptrExpectedNodes->clearRaised();
    if (m_ptrFolderGuard) m_ptrFolderGuard->clearRaised();
    m_objProcess.stopOnExit();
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
    if (!m_objProcess.stopOrLog(CSyncthingProcess::kChildWaitMs)) return false;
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
    createPlantView();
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
    const CHealthMonitor::SSyncthingApi api{m_ptrPollRestOp, m_ptrObjMapper, m_stSettings.apiKey};
    m_ptrCutConnections = std::make_unique<CCutConnections>(api, hasRouteTo);
    m_ptrMassDeletions = std::make_unique<CMassDeletionWatch>(
        m_objAlarmTexts, sink, api, m_mapFolders, m_strDataDir.toStdString());
    m_ptrConflictClearer = std::make_unique<CConflictClearer>(m_objAlarmTexts, sink, m_mapFolders,
                                                              m_strDataDir.toStdString());
    m_ptrFolderGuard = std::make_unique<CFolderGuard>(m_objAlarmTexts, sink, api, m_mapFolders,
                                                      m_strDataDir.toStdString());
    m_ptrHealthMonitor = std::make_unique<CHealthMonitor>(
        m_objAlarmTexts, sink, api, m_mapFolders, [this] { return m_objPeers.names(); },
        [this](const std::map<std::string, CConnectionDTO>& connections) {
            m_ptrCutConnections->check(connections);
            noteConnectedPeers(connections);
        },
        [this](const std::string& folder) { return m_ptrFolderGuard->lost(folder); });
}

// Subscribed here, not before: the summaries are made from the health watches.
void SyncthingMngThread::createPlantView() {
    m_ptrPlantView = std::make_unique<CPlantView>(
        m_stAppRunInfo.appId, m_strNodeName, m_stSettings.clusterNodes, m_strDataDir.toStdString(),
        [this](int64_t nowMs) { return makeSummary(nowMs); },
        [this] {
            std::set<std::string> names;
            for (const auto& peer : m_objPeers.names()) names.insert(peer.second);
            return names;
        });
    m_ptrPlantView->subscribe();
}

CNodeSummaryDTO SyncthingMngThread::makeSummary(int64_t nowMs) const {
    CNodeSummaryDTO summary;
    summary.node = m_strNodeName;
    summary.timeMs = nowMs;
    summary.folders.emplace();
    for (const auto& behind : m_ptrHealthMonitor->foldersBehind()) {
        summary.folders->push_back(CFolderBehindDTO{behind.first, behind.second});
    }
    summary.peersConnected = m_nConnectedPeers;
    const auto& expected = m_stSettings.clusterNodes;
    summary.peersExpected = expected.empty()
                                ? static_cast<int64_t>(m_objPeers.lifetimes().size())
                                : static_cast<int64_t>(expected.size()) -
                                      std::count(expected.begin(), expected.end(), m_strNodeName);
    summary.alarms = m_objRaisedAlarms.byCode();
    summary.conflicts = m_ptrConflictClearer->copies();
    summary.verdict = summaryVerdict(summary);
    return summary;
}

void SyncthingMngThread::createRestClient() {
    m_ptrObjMapper = std::make_shared<CJsonObjectMapper>();
    m_ptrRestOp = CSynctingRestOp::createShared(CSynctingRestOp::kDefaultHost, m_nRestPort);
    m_ptrPollRestOp =
        CSynctingRestOp::createShared(CSynctingRestOp::kDefaultHost, m_nRestPort, kPollTimeLimit);
}

// After the device id, the REST API answers within about a second: waiting for it
// lets the first broadcast already carry this node's addresses.
int SyncthingMngThread::beforeExecute() {
    for (int retryCnt = 0; retryCnt < kDeviceIdAttempts; ++retryCnt) {
        if (getDeviceId()) {
            if (!waitForRestApi() && m_objProcess.homeOrigin() == CSyncthingHome::Origin::Kept &&
                m_objProcess.ended()) {
                startOverFromNewHome();
            }
            if (m_objProcess.homeOrigin() == CSyncthingHome::Origin::Replaced) {
                alarmIdentityReset();
            }
            return 0;
        }
        QLOG_ERROR("cannot get device id,retryCnt:%d", retryCnt);
        if (!sleepUnlessQuitting(kRetrySleepMs)) return 1;
    }
    QLOG_ERROR("beyond limited times to get device id, stop syncthing");
    stopSyncthing();
    return 1;
}

// False when Syncthing did not answer in time or ended meanwhile.
bool SyncthingMngThread::waitForRestApi() {
    const Clock::time_point deadline = Clock::now() + kRestApiWait;
    while (!readSyncthingStatus()) {
        if (Clock::now() >= deadline || m_objProcess.ended()) return false;
        if (!sleepUnlessQuitting(kRestApiPollMs)) return false;
    }
    return true;
}

void SyncthingMngThread::execute() {
    getEventAndAlarm();
    if (m_bEventPollAnswered && ++m_nCycle % kStatusEveryCycles == 0) readSyncthingStatus();
    broadcast();
    if (m_bEventPollAnswered) m_ptrFolderGuard->onCycle(Clock::now());
    m_ptrHealthMonitor->onCycle(m_bEventPollAnswered, Clock::now());
    m_ptrExpectedNodes->onCycle(Clock::now());
    if (m_bEventPollAnswered) m_ptrMassDeletions->onCycle(Clock::now());
    m_ptrConflictClearer->onCycle(Clock::now());
    m_ptrPlantView->onCycle(Clock::now(), nowMsSinceEpoch());
    catchUpFolders();
    recvBroadcastAndReConf();
}

void SyncthingMngThread::catchUpFolders() {
    if (!m_bEventPollAnswered) return;
    const CHealthMonitor::SSyncthingApi api{m_ptrPollRestOp, m_ptrObjMapper, m_stSettings.apiKey};
    if (m_objCatchUp.onCycle(api, m_nConnectedPeers > 0)) m_objPush.request();
}

bool SyncthingMngThread::prepareSyncthingHome() {
    SStartConfig start;
    start.folders = m_mapFolders;
    start.closedNetwork = m_stSettings.closedNetwork;
    start.watchDelayS = m_stSettings.watchDelayS;
    start.keepDeletedDays = m_stSettings.keepDeletedDays;
    return m_objProcess.prepareHome(start);
}

bool SyncthingMngThread::startSyncthing() {
    if (!m_objProcess.start()) return false;
    forgetEarlierServer();
    return true;
}

// Syncthing's event ids begin again with every start of its server, and what the
// earlier one took is not taken for known.
void SyncthingMngThread::forgetEarlierServer() {
    m_objConflicts.readFromStart();
    m_strPushedFolders.clear();
    m_objCatchUp.begin(m_objProcess.heldFolders(), m_mapFolders);
    if (m_ptrMassDeletions) m_ptrMassDeletions->serverRestarted();
}

bool SyncthingMngThread::stopSyncthing() { return m_objProcess.stop(); }

bool SyncthingMngThread::getDeviceId() {
    if (!m_objProcess.readDeviceId()) return false;
    rebuildBroadcastMsg();
    return true;
}

// Syncthing ends by itself when it refuses the kept home (a configuration it cannot
// read, say); the node then comes back as a new device rather than not at all.
void SyncthingMngThread::startOverFromNewHome() {
    if (!m_objProcess.replaceHome("syncthing did not start from it") || !startSyncthing()) {
        QLOG_ERROR("cannot start syncthing from a new home");
        return;
    }
    if (getDeviceId()) waitForRestApi();
}

// The peers will see this node as a device they never met: its stale files may come
// back as conflicts, and the operator should know why.
void SyncthingMngThread::alarmIdentityReset() {
    const SAlarmText alarm = m_objAlarmTexts.identityReset();
    sendAlarm(qor_service::ALARM_STATUS_IDENTITY_RESET, qor_idlfile::ALM_STYLE_DEFAULT,
              alarm.keyIdTag, alarm.text);
}

bool SyncthingMngThread::readSyncthingStatus() {
    const std::optional<CSystemStatusDTO> status = readSyncthing<CSystemStatusDTO>(
        [this] { return m_ptrPollRestOp->getSystemStatus(m_stSettings.apiKey); }, *m_ptrObjMapper);
    if (!status) return false;  // the event poll of the same cycle reports why
    const CServerStatus::SChange change = m_objServerStatus.update(*status);
    if (change.restarted) forgetEarlierServer();
    if (change.startChanged || change.portChanged) rebuildBroadcastMsg();
    return true;
}
