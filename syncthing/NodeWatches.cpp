/*
 * Wires the watches to one another when they are made, then drives them from the manager's cycle.
 * onCycle() passes the cycle's times on, and the steps that need Syncthing are skipped while it is
 * silent. Between cycles events come in through callbacks: nodes heard go to the expected nodes,
 * conflict lists to the folder tally. The watches raise their alarms through one shared sender.
 * summary() gathers their state, and the plant view calls back for it.
 */
#include "syncthing/NodeWatches.h"

#include "platform/MsgBus.h"
#include "rest/SyncthingConnections.h"
#include "rest/SynctingRestOp.h"

#include <algorithm>
#include <set>
#include <utility>

namespace {

// Its own client: the scans go on while the cycle waits on Syncthing, and theirs.
SSyncthingApi scansApi(const SMngSetup& setup, const SSyncthingApi& poll) {
    // Only the client is new, with the scans' own time limit; the mapper is the one the poll
    // client uses.
    return {CSynctingRestOp::createShared(CSynctingRestOp::kDefaultHost, setup.restPort,
                                          CChangeScans::kScanTimeLimit),
            poll.mapper, setup.settings.apiKey};
}

}  // namespace

// The members are made in the order the header declares them, so a watch that is handed another's
// state must be declared after it. The poll client and the folder map are kept by reference and
// must outlive this object.
CNodeWatches::CNodeWatches(const SNode& node, SParts parts)
    : m_stParts(parts),
      m_strNodeName(node.info.name),
      m_vecClusterNodes(node.setup.settings.clusterNodes),
      m_stPoll(node.poll),
      m_objTexts(node.info.name, node.info.description),
      m_objAlarms(node.info.domainId, node.run.locationId),
      m_objExpectedNodes(m_objTexts, m_objAlarms.sink(), m_vecClusterNodes, m_strNodeName,
                         node.start),
      m_objCutConnections(
          node.poll, hasRouteTo, node.ownId, [this] { return readConnections(m_stPoll); },
          node.setup.clock),
      m_objMassDeletions(m_objTexts, m_objAlarms.sink(), node.poll, node.folders,
                         node.setup.dataDir.toStdString()),
      m_objFolderTally(node.folders, node.setup.dataDir.toStdString()),
      m_objConflictClearer(
          m_objTexts, m_objAlarms.sink(), [this] { return m_objFolderTally.copies(); },
          node.setup.dataDir.toStdString()),
      m_objFolderGuard(m_objTexts, m_objAlarms.sink(), node.poll, node.folders,
                       node.setup.dataDir.toStdString()),
      m_objHealthMonitor(
          m_objTexts, m_objAlarms.sink(), node.poll, node.folders,
          [this] { return m_stParts.peers.peers().names(); },
          [this](const ConnectionMap& connections) {
              // One read of the connections by the health monitor serves both the cut connections
              // and the discovery.
              m_objCutConnections.check(connections);
              m_stParts.peers.discovery().noteConnections(connections);
          },
          [this](const std::string& folder) { return m_objFolderGuard.lost(folder); }),
      m_objKeptExpiry(node.setup.settings.keepDeletedDays),
      m_mapFolders(node.folders),
      m_objPlantView(
          node.run.appId, m_strNodeName, m_vecClusterNodes, node.setup.dataDir.toStdString(),
          [this](std::int64_t nowMs) { return summary(nowMs); },
          [this] {
              std::set<std::string> names;
              // A set of names: two peers in the table with the same node name give one entry.
              for (const auto& peer : m_stParts.peers.peers().names()) names.insert(peer.second);
              return names;
          }),
      m_objChangeScans(scansApi(node.setup, node.poll), node.folders) {
    m_stParts.peers.discovery().onHeard([this](const std::string& nodeName, Clock::time_point at) {
        m_objExpectedNodes.heard(nodeName, at);
    });
    // Taken as the poll reads them, before the cycle knows its time.
    m_stParts.conflicts.onChange(
        [this, clock = node.setup.clock](const std::string& folder,
                                         const std::vector<std::string>& conflictNames) {
            // The clock was captured by copy, since node is only an argument of the constructor
            // and this runs long after it.
            m_objFolderTally.changed(folder, conflictNames, clock());
        });
    // Subscribed once every watch is made: the summaries are made from them.
    m_objPlantView.subscribe();
}

// The body runs while every member still exists, so the clearings can still go out. The members
// then go in reverse order: the scans first, the sender after the watches that use its sink.
CNodeWatches::~CNodeWatches() {
    m_objHealthMonitor.clearRaised();
    m_objExpectedNodes.clearRaised();
    m_objFolderGuard.clearRaised();
}

void CNodeWatches::onCycle(const SCycle& cycle) {
    // Before the health monitor, which asks the guard whether a folder is lost.
    if (cycle.answered) m_objFolderGuard.onCycle(cycle.at);
    // Runs in a silent cycle too and is told of the silence, unlike the steps that are skipped
    // then.
    m_objHealthMonitor.onCycle(cycle.answered, cycle.at);
    checkCutConnections(cycle.answered);
    m_objExpectedNodes.onCycle(cycle.at);
    if (cycle.answered) m_objMassDeletions.onCycle(cycle.at);
    // Before the conflict clearer, which reads the tally's copies. The plant view follows both, as
    // the summary it asks for reads the clearer and the health monitor.
    m_objFolderTally.onCycle(cycle.at, cycle.nowMs);
    m_objConflictClearer.onCycle(cycle.at);
    m_objKeptExpiry.onCycle(m_mapFolders, cycle.at, cycle.nowMs);
    m_objPlantView.onCycle(cycle.at, cycle.nowMs);
    publishMetrics(cycle);
}

void CNodeWatches::checkCutConnections(bool answered) {
    if (!answered || !m_objCutConnections.routeLost()) return;
    // A failed read changes nothing here: the connections are left alone and the next answered
    // cycle with the route still lost reads them again.
    if (const std::optional<ConnectionMap> connections = readConnections(m_stPoll)) {
        m_objCutConnections.check(*connections);
    }
}

// Unread, the connections count as none: the reconnect under way runs out its time.
void CNodeWatches::betweenCycles() {
    // This is called after every wait between cycles, so Syncthing is asked only while a reconnect
    // is under way.
    if (!m_objCutConnections.dialing()) return;
    m_objCutConnections.dialsUnderWay(readConnections(m_stPoll).value_or(ConnectionMap()));
}

void CNodeWatches::publishMetrics(const SCycle& cycle) {
    // The bus gives a running total and the metric takes the increase: with 3 counted so far and a
    // total of 5, 2 are added. The first cycle adds the whole total, as the member starts at 0.
    const uint64_t reconnects = qor_net::getBusReconnects();
    m_stParts.metrics.count(published_counter::kBusReconnects,
                            static_cast<int64_t>(reconnects - m_nBusReconnects));
    m_nBusReconnects = reconnects;
    for (const auto& peer : m_stParts.peers.peers().names()) {
        // Done each cycle for every named peer in the table, not just for those heard in this
        // cycle.
        if (!peer.second.empty()) m_stParts.metrics.heard(peer.second, peer.first, cycle.nowMs);
    }
    m_stParts.metrics.onCycle(cycle.at, cycle.nowMs);
}

void CNodeWatches::conflictFound(const std::string& folder, const std::string& name) {
    send(qor_service::ALARM_STATUS_FILE_CONFLICT, m_objTexts.fileConflict(folder, name));
    // The clearer is told and the conflict counted whether or not send() succeeded.
    m_objConflictClearer.raised();
    m_stParts.metrics.count(published_counter::kConflictsSeen);
}

// The peers will see this node as a device they never met: its stale files may come
// back as conflicts, and the operator should know why.
void CNodeWatches::identityReset() {
    send(qor_service::ALARM_STATUS_IDENTITY_RESET, m_objTexts.identityReset());
}

// For the alarms this class raises itself; the watches use the sender's sink.
bool CNodeWatches::send(qor_service::enAlarmStatus status, const SAlarmText& alarm) {
    return m_objAlarms.send(status, qor_idlfile::ALM_STYLE_DEFAULT, alarm.keyIdTag, alarm.text);
}

CNodeSummaryDTO CNodeWatches::summary(std::int64_t nowMs) const {
    CNodeSummaryDTO summary;
    summary.node = m_strNodeName;
    summary.timeMs = nowMs;
    // Set even when no folder is behind, so the summary carries an empty list rather than none.
    summary.folders.emplace();
    for (const auto& behind : m_objHealthMonitor.foldersBehind()) {
        summary.folders->push_back(CFolderBehindDTO{behind.first, behind.second});
    }
    summary.peersConnected = m_stParts.peers.discovery().connectedPeers();
    summary.peersExpected = expectedPeers();
    summary.alarms = m_objAlarms.raisedByCode();
    summary.conflicts = m_objConflictClearer.copies();
    const std::set<std::string> catchingUp = m_stParts.catchUp.catchingUp();
    summary.catchingUp.emplace(catchingUp.begin(), catchingUp.end());
    // Last, because the verdict is worked out from the fields filled in above.
    summary.verdict = summaryVerdict(summary);
    return summary;
}

// The nodes the settings name, this one left out; without them, the peers heard.
std::int64_t CNodeWatches::expectedPeers() const {
    if (m_vecClusterNodes.empty()) {
        return static_cast<std::int64_t>(m_stParts.peers.peers().lastHeard().size());
    }
    // Subtracts each entry with this node's name: of three names listed, a node among them expects
    // 3 - 1 = 2 peers, and one not listed expects 3.
    return static_cast<std::int64_t>(m_vecClusterNodes.size()) -
           std::count(m_vecClusterNodes.begin(), m_vecClusterNodes.end(), m_strNodeName);
}
