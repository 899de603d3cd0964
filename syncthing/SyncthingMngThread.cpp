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
          raiseConflictAlarm(folder, name);
      }),
      m_startedAt(std::chrono::system_clock::now()),
      m_objKeptExpiry(m_stSetup.settings.keepDeletedDays) {}

SyncthingMngThread::~SyncthingMngThread() {
    quit();  // no cycle may still run while the members go
    // Nothing watches the health alarms from here on; a restart raises what still holds.
    if (m_ptrHealthMonitor) m_ptrHealthMonitor->clearRaised();
    if (m_ptrExpectedNodes) m_ptrExpectedNodes->clearRaised();
    if (m_ptrFolderGuard) m_ptrFolderGuard->clearRaised();
    m_ptrChangeScans.reset();
    m_objProcess.stopOnExit();
    m_ptrAlarms.reset();  // every alarm queued is written first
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
    m_ptrAlarms = std::make_unique<CAlarmSender>(node.domainId, m_stAppRunInfo.locationId);
    createWatches();
    createPlantView();
    watchForChanges();
    resume();
    return true;
}

bool SyncthingMngThread::readNode(SNodeInfo& node) {
    if (m_ptrSysInfo->getLocalNodeInfo(node) != 0) {
        QLOG_ERROR("getLocalNodeInfo failed!");
        return false;
    }
    m_strNodeName = node.name;
    m_strNodeDesc = node.description;
    m_objAlarmTexts = CAlarmTexts(m_strNodeName, m_strNodeDesc);
    m_vecNodeAddresses.assign(std::begin(node.addresses), std::end(node.addresses));
    return true;
}

void SyncthingMngThread::createWatches() {
    const AlarmSink sink = m_ptrAlarms->sink();
    const auto& folders = m_objFolders.folders();
    const std::string dataDir = m_stSetup.dataDir.toStdString();
    m_ptrExpectedNodes = std::make_unique<CExpectedNodes>(
        m_objAlarmTexts, sink, m_stSetup.settings.clusterNodes, m_strNodeName, now());
    m_objPeerPush.discovery().onHeard([this](const std::string& nodeName, Clock::time_point at) {
        m_ptrExpectedNodes->heard(nodeName, at);
    });
    m_ptrCutConnections =
        std::make_unique<CCutConnections>(m_stPollApi, hasRouteTo, [this] { return deviceId(); });
    m_ptrMassDeletions =
        std::make_unique<CMassDeletionWatch>(m_objAlarmTexts, sink, m_stPollApi, folders, dataDir);
    m_ptrFolderTally = std::make_unique<CFolderTally>(folders, dataDir);
    m_objConflictEvents.onChange(
        [this](const std::string& folder, const std::vector<std::string>& conflictNames) {
            m_ptrFolderTally->changed(folder, conflictNames, now());
        });
    m_ptrConflictClearer = std::make_unique<CConflictClearer>(
        m_objAlarmTexts, sink, [this] { return m_ptrFolderTally->copies(); }, dataDir);
    m_ptrFolderGuard =
        std::make_unique<CFolderGuard>(m_objAlarmTexts, sink, m_stPollApi, folders, dataDir);
    m_ptrHealthMonitor = std::make_unique<CHealthMonitor>(
        m_objAlarmTexts, sink, m_stPollApi, folders, [this] { return peers().names(); },
        [this](const std::map<std::string, CConnectionDTO>& connections) {
            m_ptrCutConnections->check(connections);
            m_objPeerPush.discovery().noteConnections(connections);
        },
        [this](const std::string& folder) { return m_ptrFolderGuard->lost(folder); });
}

// Its own client: the scans go on while the cycle waits on Syncthing, and theirs.
void SyncthingMngThread::watchForChanges() {
    const SSyncthingApi api{
        CSynctingRestOp::createShared(CSynctingRestOp::kDefaultHost, m_stSetup.restPort,
                                      CChangeScans::kScanTimeLimit),
        m_stPollApi.mapper, m_stSetup.settings.apiKey};
    m_ptrChangeScans = std::make_unique<CChangeScans>(api, folders());
}

// Subscribed here, not before: the summaries are made from the watches.
void SyncthingMngThread::createPlantView() {
    m_ptrPlantView = std::make_unique<CPlantView>(
        m_stAppRunInfo.appId, m_strNodeName, m_stSetup.settings.clusterNodes,
        m_stSetup.dataDir.toStdString(), [this](int64_t nowMs) { return makeSummary(nowMs); },
        [this] {
            std::set<std::string> names;
            for (const auto& peer : peers().names()) names.insert(peer.second);
            return names;
        });
    m_ptrPlantView->subscribe();
}

void SyncthingMngThread::publishMetrics(Clock::time_point cycle) {
    const int64_t nowMs = nowMsSinceEpoch();
    const uint64_t reconnects = qor_net::getBusReconnects();
    m_ptrMetrics->count(published_counter::kBusReconnects,
                        static_cast<int64_t>(reconnects - m_nBusReconnects));
    m_nBusReconnects = reconnects;
    for (const auto& peer : peers().names()) {
        if (!peer.second.empty()) m_ptrMetrics->heard(peer.second, peer.first, nowMs);
    }
    m_ptrMetrics->onCycle(cycle, nowMs);
}

CNodeSummaryDTO SyncthingMngThread::makeSummary(int64_t nowMs) const {
    CNodeSummaryDTO summary;
    summary.node = m_strNodeName;
    summary.timeMs = nowMs;
    summary.folders.emplace();
    for (const auto& behind : m_ptrHealthMonitor->foldersBehind()) {
        summary.folders->push_back(CFolderBehindDTO{behind.first, behind.second});
    }
    summary.peersConnected = m_objPeerPush.discovery().connectedPeers();
    summary.peersExpected = expectedPeers();
    summary.alarms = m_ptrAlarms->raisedByCode();
    summary.conflicts = m_ptrConflictClearer->copies();
    const std::set<std::string> catchingUp = m_objCatchUp.catchingUp();
    summary.catchingUp.emplace(catchingUp.begin(), catchingUp.end());
    summary.verdict = summaryVerdict(summary);
    return summary;
}

// The nodes the settings name, this one left out; without them, the peers heard.
int64_t SyncthingMngThread::expectedPeers() const {
    const auto& expected = m_stSetup.settings.clusterNodes;
    if (expected.empty()) return static_cast<int64_t>(peers().lastHeard().size());
    return static_cast<int64_t>(expected.size()) -
           std::count(expected.begin(), expected.end(), m_strNodeName);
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
    const Clock::time_point deadline = now() + kRestApiWait;
    while (!readSyncthingStatus()) {
        if (now() >= deadline || m_objProcess.ended()) return false;
        if (!sleepUnlessQuitting(kRestApiPollMs)) return false;
    }
    return true;
}

// What the event poll learns, that Syncthing answers this cycle, goes to every step that
// needs it: the steps that read Syncthing run only in a cycle it answered.
void SyncthingMngThread::execute() {
    const bool answered = getEventAndAlarm();
    superviseSyncthing(answered);
    if (answered && ++m_nCycle % kStatusEveryCycles == 0) readSyncthingStatus();
    broadcast();
    const Clock::time_point cycle = now();
    if (answered) m_ptrFolderGuard->onCycle(cycle);
    m_ptrHealthMonitor->onCycle(answered, cycle);
    checkCutConnections(answered);
    m_ptrExpectedNodes->onCycle(cycle);
    if (answered) m_ptrMassDeletions->onCycle(cycle);
    m_ptrFolderTally->onCycle(cycle);
    m_ptrConflictClearer->onCycle(cycle);
    m_objKeptExpiry.onCycle(folders(), cycle, nowMsSinceEpoch());
    m_ptrPlantView->onCycle(cycle, nowMsSinceEpoch());
    publishMetrics(cycle);
    if (answered) catchUpFolders();
    recvBroadcastAndReConf();
    if (m_stSetup.cycleEnded) {
        m_stSetup.cycleEnded(answered, summaryHeadline(makeSummary(nowMsSinceEpoch())));
    }
}

void SyncthingMngThread::catchUpFolders() {
    if (m_objCatchUp.catchingUp().empty()) return;
    std::vector<std::string> peerIds;
    for (const auto& peer : peers().lastHeard()) peerIds.push_back(peer.first);
    m_objCatchUp.onCycle(m_stPollApi, peerIds, m_objPeerPush.discovery().connectedPeers() > 0);
}

void SyncthingMngThread::superviseSyncthing(bool answered) {
    const CSyncthingSupervisor::SDecision decision = m_objSupervisor.onCycle(
        answered, now(), [this] { return m_objProcess.seen(); },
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
// earlier one took is not taken for known.
void SyncthingMngThread::forgetEarlierServer() {
    m_objConflictEvents.serverStarted();
    m_objPeerPush.serverStarted();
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

void SyncthingMngThread::raiseConflictAlarm(const std::string& folder, const std::string& name) {
    const SAlarmText alarm = m_objAlarmTexts.fileConflict(folder, name);
    sendAlarm(qor_service::ALARM_STATUS_FILE_CONFLICT, qor_idlfile::ALM_STYLE_DEFAULT,
              alarm.keyIdTag, alarm.text);
    m_ptrConflictClearer->raised();
    m_ptrMetrics->count(published_counter::kConflictsSeen);
}

bool SyncthingMngThread::sendAlarm(qor_service::enAlarmStatus status, qor_idlfile::enAlmStyle style,
                                   std::string keyIdTag, std::string almText) {
    return m_ptrAlarms->send(status, style, keyIdTag, almText);
}

void SyncthingMngThread::genSyncthingCfg() { m_objPeerPush.push(pushStep()); }

// What the peers' steps know of this cycle beyond the peers.
CPeerPush::SStep SyncthingMngThread::pushStep() {
    return {m_stConfigApi,
            m_stPollApi,
            deviceId(),
            folders(),
            m_ptrFolderGuard && m_ptrFolderGuard->rebuilding(),
            [this](const std::string& id) { m_ptrHealthMonitor->forgetPeer(id); },
            [this] {
                if (m_ptrMetrics) m_ptrMetrics->count(published_counter::kPushes);
            }};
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
    return m_objPeerPush.waitStep();
}

void SyncthingMngThread::receiveBetweenCycles(bool heardChange) {
    m_objPeerPush.betweenCycles(heardChange, pushStep());
}

// The health checks read the connections every few seconds; a network cut in between
// is seen here within a cycle, by the routes alone, and its connections ended at once.
void SyncthingMngThread::checkCutConnections(bool answered) {
    if (!answered || !m_ptrCutConnections->routeLost()) return;
    const std::optional<CConnectionsDTO> answer = readSyncthing<CConnectionsDTO>(
        [&] { return m_stPollApi.restOp->getConnections(m_stPollApi.apiKey); },
        *m_stPollApi.mapper);
    if (answer && answer->connections) m_ptrCutConnections->check(*answer->connections);
}
