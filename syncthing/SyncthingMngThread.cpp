#include "syncthing/SyncthingMngThread.h"

#include "platform/FileUtil.h"
#include "platform/Logging.h"
#include "platform/WallClock.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingCall.h"
#include "rest/SyncthingStatusDto.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/peers/PeerAddresses.h"

#include <algorithm>
#include <iterator>

namespace {

const int kPeriodMs = 1000;
const int kWatchdogMs = 180000;
const int kRetrySleepMs = 500;
const int kDeviceIdAttempts = 21;
// Syncthing's system status (listener port, restarts) is read every this many cycles.
const int kStatusEveryCycles = 5;
// Syncthing's REST API answers about a second after its start. One that refuses its
// home retries for about four seconds before it ends, which the wait must see.
// Until it listens a poll is refused at once; the first broadcast goes out, and the
// peers dial this node, within a poll of its answer.
const std::chrono::milliseconds kRestApiWait{10000};
const int kRestApiPollMs = 25;
// Reads made every cycle must not hold the cycle (and the broadcast) when Syncthing
// hangs; configuration changes keep the client's full limit.
const std::chrono::milliseconds kPollTimeLimit{800};
// How often a call that waits on Syncthing checks whether the broadcast is due.
const std::chrono::milliseconds kBroadcastCheckWhileWaiting{100};

}  // namespace

SyncthingMngThread::SyncthingMngThread(const SAppRunInfo& appRunInfo, SMngSetup setup)
    : CTimerThreadBase("SyncthingMngThread", kPeriodMs, kWatchdogMs, true),
      m_stSetup(std::move(setup)),
      m_stAppRunInfo(appRunInfo),
      m_objFolders(m_stSetup.dataDir),
      m_objProcess(m_stSetup.homeDir, m_stSetup.settings.apiKey, m_stSetup.restPort),
      m_objPeerPush(appRunInfo.appId, static_cast<size_t>(m_stSetup.settings.maxPeers),
                    m_stSetup.clock),
      m_objConflictEvents([this](const std::string& folder, const std::string& name) {
          m_ptrWatches->conflictFound(folder, name);
      }),
      m_startedAt(std::chrono::system_clock::now()) {}

SyncthingMngThread::~SyncthingMngThread() {
    quit();  // no cycle may still run while the members go
    m_ptrWatches.reset();
    m_objProcess.stopOnExit();
}

bool SyncthingMngThread::init() {
    if (m_stSetup.settings.apiKey.empty()) {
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
    // Before Syncthing: the counters vantrel-keep adds to are made here.
    m_ptrMetrics = std::make_unique<CPublishedMetrics>(m_stSetup.dataDir.toStdString());
    if (!startSyncthing()) {
        QLOG_ERROR("cannot start syncthing ");
        return false;
    }
    if (!m_objPeerPush.discovery().subscribe()) return false;
    createRestClient();
    SNodeInfo node;
    if (!readNode(node)) return false;
    createWatches(node);
    resume();
    return true;
}

bool SyncthingMngThread::readNode(SNodeInfo& node) {
    if (m_ptrSysInfo->getLocalNodeInfo(node) != 0) {
        QLOG_ERROR("getLocalNodeInfo failed!");
        return false;
    }
    m_strNodeName = node.name;
    m_vecNodeAddresses.assign(std::begin(node.addresses), std::end(node.addresses));
    return true;
}

void SyncthingMngThread::createWatches(const SNodeInfo& node) {
    m_ptrWatches = std::make_unique<CNodeWatches>(
        CNodeWatches::SNode{node, m_stAppRunInfo, m_stSetup, folders(), m_stPollApi,
                            [this] { return deviceId(); }, timeNow()},
        CNodeWatches::SParts{m_objPeerPush, m_objConflictEvents, m_objCatchUp, *m_ptrMetrics});
}

void SyncthingMngThread::createRestClient() {
    const auto mapper = std::make_shared<CJsonObjectMapper>();
    const std::string& apiKey = m_stSetup.settings.apiKey;
    const unsigned short port = m_stSetup.restPort;
    m_stConfigApi = {CSynctingRestOp::createShared(CSynctingRestOp::kDefaultHost, port), mapper,
                     apiKey};
    m_stPollApi = {
        CSynctingRestOp::createShared(CSynctingRestOp::kDefaultHost, port, kPollTimeLimit), mapper,
        apiKey};
    // A busy Syncthing may take many seconds to take a push or a removal (at 50 nodes
    // on two cores, up to the client's limit), and a cycle's reads add up. The cycle
    // waits for them, but the node must not fall silent on the bus meanwhile: every
    // peer would drop it, and the pushes that follow slow every Syncthing further.
    const auto keepBroadcasting = [this] {
        m_objPeerPush.discovery().keepBroadcasting(std::chrono::milliseconds(kPeriodMs));
        if (m_stSetup.waitingOnSyncthing) m_stSetup.waitingOnSyncthing();
    };
    m_stConfigApi.restOp->whileWaiting(keepBroadcasting, kBroadcastCheckWhileWaiting);
    m_stPollApi.restOp->whileWaiting(keepBroadcasting, kBroadcastCheckWhileWaiting);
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
    if (m_stSetup.gaveUp) m_stSetup.gaveUp();
    return 1;
}

// False when Syncthing did not answer in time or ended meanwhile.
bool SyncthingMngThread::waitForRestApi() {
    const Clock::time_point deadline = timeNow() + kRestApiWait;
    while (!readSyncthingStatus()) {
        if (timeNow() >= deadline || m_objProcess.ended()) return false;
        if (!sleepUnlessQuitting(kRestApiPollMs)) return false;
    }
    return true;
}

// What the event poll learns, whether Syncthing answers this cycle and when, goes to
// every step that needs it: the steps that read Syncthing run only in a cycle it answered.
void SyncthingMngThread::execute() {
    const SCycle cycle{getEventAndAlarm(), timeNow(), nowMsSinceEpoch()};
    superviseSyncthing(cycle);
    if (cycle.answered && ++m_nCycle % kStatusEveryCycles == 0) readSyncthingStatus();
    broadcast();
    m_ptrWatches->onCycle(cycle);
    if (cycle.answered) catchUpFolders();
    recvBroadcastAndReConf();
    if (m_stSetup.cycleEnded) {
        m_stSetup.cycleEnded(cycle.answered, summaryHeadline(m_ptrWatches->summary(cycle.nowMs)));
    }
}

void SyncthingMngThread::catchUpFolders() {
    if (m_objCatchUp.catchingUp().empty()) return;
    std::vector<std::string> peerIds;
    for (const auto& peer : peers().lastHeard()) peerIds.push_back(peer.first);
    m_objCatchUp.onCycle(m_stPollApi, peerIds, m_objPeerPush.discovery().connectedPeers() > 0);
}

void SyncthingMngThread::superviseSyncthing(const SCycle& cycle) {
    const CSyncthingSupervisor::SDecision decision = m_objSupervisor.onCycle(
        cycle.answered, cycle.at, [this] { return m_objProcess.seen(); },
        [this] { return m_objProcess.homeShortOfSpace(); });
    if (decision.scheduledIn) logSyncthingGone(decision);
    if (decision.action == CSyncthingSupervisor::Action::None) return;
    if (decision.action == CSyncthingSupervisor::Action::EndMonitorFirst) {
        // Started again in a later cycle that finds nothing of the home: a serving process
        // the monitor was starting as it was ended goes on, and a second Syncthing on the
        // same home would share its index and folders.
        m_objProcess.endMonitor();
        return;
    }
    restartSyncthing();
}

void SyncthingMngThread::logSyncthingGone(const CSyncthingSupervisor::SDecision& decision) {
    const long long delayS = decision.scheduledIn->count();
    if (decision.monitorAlone) {
        QLOG_WARN(
            "syncthing srv: its monitor has run without a serving process for %lld s; it is "
            "ended and syncthing started again in %lld s",
            static_cast<long long>(CSyncthingSupervisor::kServingGrace.count()), delayS);
        return;
    }
    QLOG_WARN("syncthing srv is gone (its log ends: %s); starting it again in %lld s",
              qor_public::escapeForLog(m_objProcess.lastLogLine()).c_str(), delayS);
}

// On the same home when it can be used: the same device, with its index. The start
// configuration is written again, so the devices are pushed again.
void SyncthingMngThread::restartSyncthing() {
    m_objSupervisor.started();
    const std::string earlierId = deviceId();
    if (!prepareSyncthingHome() || !startSyncthing()) {
        QLOG_ERROR("cannot start syncthing again");
        return;
    }
    m_objPeerPush.request();
    if (getDeviceId() && deviceId() != earlierId) alarmIdentityReset();
}

bool SyncthingMngThread::prepareSyncthingHome() {
    SStartConfig start;
    start.folders = folders();
    start.closedNetwork = m_stSetup.settings.closedNetwork;
    start.watchDelayS = m_stSetup.settings.watchDelayS;
    start.keepDeletedDays = m_stSetup.settings.keepDeletedDays;
    start.keepCommand = keepCommand();
    return m_objProcess.prepareHome(start);
}

// vantrel-keep beside this executable keeps every version of what peers replace;
// without it Syncthing's trash can keeps the last one per path.
std::string SyncthingMngThread::keepCommand() {
    const std::string path = qor_public::CFileUtil::getCurModuleDir() + "/vantrel-keep";
    if (qor_public::CFileUtil::isExecutableFile(path)) return path;
    QLOG_WARN("%s is missing: only the last version of what a peer replaces is kept", path.c_str());
    return std::string();
}

// What Syncthing holds is what the home prepared for this start holds: a restart of
// the serving process by its monitor keeps it, and starts no catch-up. A folder
// catching up has its earlier replica moved aside before Syncthing can scan it.
bool SyncthingMngThread::startSyncthing() {
    m_objCatchUp.begin(m_objProcess.heldFolders(), folders(), m_startedAt);
    if (!m_objProcess.start()) return false;
    forgetEarlierServer();
    return true;
}

// Syncthing's event ids begin again with every start of its server, and what the
// earlier one took is not taken for known. The watches, made after the first start,
// know of no earlier one.
void SyncthingMngThread::forgetEarlierServer() {
    m_objConflictEvents.serverStarted();
    m_objPeerPush.serverStarted();
    if (m_ptrWatches) m_ptrWatches->serverStarted();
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

void SyncthingMngThread::alarmIdentityReset() { m_ptrWatches->identityReset(); }

bool SyncthingMngThread::readSyncthingStatus() {
    const std::optional<CSystemStatusDTO> status = readSyncthing<CSystemStatusDTO>(
        [this] { return m_stPollApi.restOp->getSystemStatus(m_stPollApi.apiKey); },
        *m_stPollApi.mapper);
    if (!status) return false;  // the event poll of the same cycle reports why
    const CServerStatus::SChange change = m_objServerStatus.update(*status);
    if (change.restarted) {
        forgetEarlierServer();
        if (m_ptrMetrics) m_ptrMetrics->count(published_counter::kSyncthingRestarts);
    }
    if (change.startChanged || change.portChanged) rebuildBroadcastMsg();
    return true;
}

bool SyncthingMngThread::loadCfg() {
    m_ptrSysInfo = m_stSetup.sysInfo;
    if (!m_ptrSysInfo && !createSysInfoInstance(m_ptrSysInfo)) {
        QLOG_FATAL("createSysInfoInstance() return false !");
        return false;
    }
    if (!getEnabledProcess()) {
        QLOG_ERROR("cannot get enabled process!");
        return false;
    }
    for (const char* area : {"platform", "product"}) {
        if (!loadFileSyncConf(qor_public::CFileUtil::getPathOfCfgFile("file_sync_cfg.xml", area))) {
            QLOG_ERROR("cannot load plat cfg!");
            return false;
        }
    }
    return true;
}

bool SyncthingMngThread::getEnabledProcess() {
    return m_objFolders.readEnabledProcesses(*m_ptrSysInfo);
}

bool SyncthingMngThread::addEnableProcessByAppid(const int appId) {
    return m_objFolders.addEnabledProcesses(*m_ptrSysInfo, appId);
}

bool SyncthingMngThread::loadFileSyncConf(const std::string& path) {
    return m_objFolders.addFolders(path);
}

bool SyncthingMngThread::getEventAndAlarm() { return m_objConflictEvents.poll(m_stPollApi); }

void SyncthingMngThread::genSyncthingCfg() { m_objPeerPush.push(pushStep()); }

// What the peers' steps know of this cycle beyond the peers.
CPeerPush::SStep SyncthingMngThread::pushStep() {
    return {m_stConfigApi,
            m_stPollApi,
            deviceId(),
            folders(),
            m_ptrWatches->rebuilding(),
            [this](const std::string& id) { m_ptrWatches->forgetPeer(id); },
            [this] { m_ptrMetrics->count(published_counter::kPushes); }};
}

void SyncthingMngThread::rebuildBroadcastMsg() {
    SPeerAnnouncement own;
    own.deviceId = deviceId();
    own.addresses = peer_addresses::listenerUrls(m_vecNodeAddresses, listenPort());
    own.nodeName = m_strNodeName;
    own.started = m_objServerStatus.startTime();
    m_objPeerPush.discovery().announce(own);
}

void SyncthingMngThread::broadcast() { m_objPeerPush.discovery().broadcast(); }

void SyncthingMngThread::recvBroadcastAndReConf() { m_objPeerPush.onCycle(pushStep()); }

// Between cycles a peer's broadcast is taken as it arrives, and a pair's dial goes out
// when it falls due (within kBetweenCyclesStep), instead of at the next cycle. The
// cycles themselves are kept by the timer thread, on the steady clock.
bool SyncthingMngThread::waitForNextCycle(Clock::time_point nextStart) {
    for (;;) {
        if (quitting()) return false;
        const Clock::time_point timerNow = Clock::now();
        if (timerNow >= nextStart) return true;
        const auto step = betweenCyclesStep();
        const auto wait = std::min<Clock::duration>(nextStart - timerNow, step);
        receiveBetweenCycles(m_objPeerPush.discovery().awaitAnnouncement(
            std::chrono::ceil<std::chrono::milliseconds>(wait)));
    }
}

std::chrono::milliseconds SyncthingMngThread::betweenCyclesStep() const {
    const std::chrono::milliseconds step = m_objPeerPush.waitStep();
    const bool reconnecting = m_ptrWatches && m_ptrWatches->reconnecting();
    return reconnecting ? std::min(step, CCutConnections::kDialStep) : step;
}

void SyncthingMngThread::receiveBetweenCycles(bool heardChange) {
    m_objPeerPush.betweenCycles(heardChange, pushStep());
    if (m_ptrWatches) m_ptrWatches->betweenCycles();
}
