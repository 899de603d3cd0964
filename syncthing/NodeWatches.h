// The watches of this node's cycle, made together and complete: the alarms they raise
// (one sender, with this node's texts), the expected nodes, the folders' guard, mass
// deletions, tally of copies and kept files and kept expiry, Syncthing's health and its
// cut connections, the plant view and the scans of changed files; they count what they
// see in the published metrics. A watch that calls another is made after it, so none
// sees another half-made.
//
// They are made once this node is known and its Syncthing started: the tally and the
// scans walk the folders after a catch-up moved an earlier replica aside.
#pragma once

#include "node/NodeSummary.h"
#include "node/PublishedMetrics.h"
#include "platform/SysInfo.h"
#include "rest/SyncthingApi.h"
#include "syncthing/Cycle.h"
#include "syncthing/MngSetup.h"
#include "syncthing/alarms/AlarmSender.h"
#include "syncthing/alarms/AlarmTexts.h"
#include "syncthing/alarms/ConflictClearer.h"
#include "syncthing/alarms/ConflictEvents.h"
#include "syncthing/config/PeerPush.h"
#include "syncthing/folders/ChangeScans.h"
#include "syncthing/folders/FolderCatchUp.h"
#include "syncthing/folders/FolderGuard.h"
#include "syncthing/folders/FolderTally.h"
#include "syncthing/folders/KeptExpiry.h"
#include "syncthing/folders/MassDeletionWatch.h"
#include "syncthing/health/HealthMonitor.h"
#include "syncthing/health/PlantView.h"
#include "syncthing/peers/CutConnections.h"
#include "syncthing/peers/ExpectedNodes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CNodeWatches {
public:
    using Clock = SMngSetup::Clock;

    // What the watches are made from.
    struct SNode {
        const SNodeInfo& info;
        const SAppRunInfo& run;
        const SMngSetup& setup;
        const std::map<std::string, std::string>& folders;  // folder id to directory
        const SSyncthingApi& poll;                          // reads, short time limit
        std::function<std::string()> ownId;                 // this node's device id
        Clock::time_point start;
    };
    // The manager's parts the watches hear from and read; they outlive the watches.
    struct SParts {
        CPeerPush& peers;
        CConflictEvents& conflicts;
        const CFolderCatchUp& catchUp;
        CPublishedMetrics& metrics;
    };

    CNodeWatches(const SNode& node, SParts parts);
    // Nothing watches the health alarms from here on (a restart raises what still holds);
    // the scans end, and every alarm queued is written.
    ~CNodeWatches();
    CNodeWatches(const CNodeWatches&) = delete;
    CNodeWatches& operator=(const CNodeWatches&) = delete;

    // Every watch in its order; those that read Syncthing only when it answered.
    void onCycle(const SCycle& cycle);

    // A start of Syncthing's server: its event ids begin again.
    void serverStarted() { m_objMassDeletions.serverRestarted(); }
    void conflictFound(const std::string& folder, const std::string& name);
    void identityReset();
    // A folder is being rebuilt: the lists pushed to Syncthing wait.
    bool rebuilding() const { return m_objFolderGuard.rebuilding(); }
    void forgetPeer(const std::string& deviceId) { m_objHealthMonitor.forgetPeer(deviceId); }
    CNodeSummaryDTO summary(std::int64_t nowMs) const;
    // Cut connections are being reconnected one after another: between cycles the
    // connections are read every CCutConnections::kDialStep and the next one started.
    bool reconnecting() const { return m_objCutConnections.dialing(); }
    void betweenCycles();

private:
    bool send(qor_service::enAlarmStatus status, const SAlarmText& alarm);
    // The health checks read the connections every few seconds; a network cut in between
    // is seen here within a cycle, by the routes alone, and its connections ended at once.
    void checkCutConnections(bool answered);
    void publishMetrics(const SCycle& cycle);
    std::int64_t expectedPeers() const;

    SParts m_stParts;
    const std::string m_strNodeName;
    const std::vector<std::string> m_vecClusterNodes;
    const SSyncthingApi& m_stPoll;
    const CAlarmTexts m_objTexts;
    CAlarmSender m_objAlarms;
    CExpectedNodes m_objExpectedNodes;
    CCutConnections m_objCutConnections;  // seen by the health monitor
    CMassDeletionWatch m_objMassDeletions;
    CFolderTally m_objFolderTally;
    CConflictClearer m_objConflictClearer;
    CFolderGuard m_objFolderGuard;
    CHealthMonitor m_objHealthMonitor;
    CKeptExpiry m_objKeptExpiry;
    const std::map<std::string, std::string>& m_mapFolders;
    CPlantView m_objPlantView;
    CChangeScans m_objChangeScans;       // a thread of its own
    std::uint64_t m_nBusReconnects = 0;  // of the bus, counted so far
};
