// The Syncthing manager: starts the local Syncthing, keeps its device and folder
// lists in step with the peers heard on the message bus, and raises an alarm for
// every conflicting file Syncthing reports.
//
// Each one-second cycle polls Syncthing's events, broadcasts this node's device id
// and addresses, runs the node's watches (NodeWatches.h: folders, health, expected
// nodes, mass deletions, conflict copies, the plant view) and takes the peers'
// broadcasts. Work that does
// not fit the cycle's time budget (device removals, a push Syncthing did not take yet)
// carries over to the next cycles, so the broadcast goes out every cycle whatever is
// pending. Between cycles the peers' broadcasts are taken as they arrive: a new peer
// is added, answered with this node's broadcast and pushed at once, and a pair's dial
// goes out when the dial order says, not at the next cycle.
//
// What each step does lives in its own class; this one holds them and the order.
#pragma once

#include "node/PublishedMetrics.h"
#include "platform/SysInfo.h"
#include "platform/TimerThreadBase.h"
#include "rest/SyncthingApi.h"
#include "syncthing/Cycle.h"
#include "syncthing/MngSetup.h"
#include "syncthing/NodeWatches.h"
#include "syncthing/alarms/ConflictEvents.h"
#include "syncthing/config/FolderSelection.h"
#include "syncthing/config/PeerPush.h"
#include "syncthing/folders/FolderCatchUp.h"
#include "syncthing/process/ServerStatus.h"
#include "syncthing/process/SyncthingProcess.h"

#include <QString>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class SyncthingMngThread : public qor_public::CTimerThreadBase {
public:
    SyncthingMngThread(const SAppRunInfo& appRunInfo, SMngSetup setup);
    ~SyncthingMngThread() override;

    // Prepares everything on the calling thread and sets the worker running.
    bool init();

    // Syncthing process control.
    bool startSyncthing();
    bool stopSyncthing();
    bool getDeviceId();
    // Keeps the home of the earlier run or makes one, and writes what this start
    // requires into its configuration before Syncthing reads it.
    bool prepareSyncthingHome();
    static std::string keepCommand();

    // Synchronisation configuration.
    bool loadCfg();
    bool getEnabledProcess();
    bool addEnableProcessByAppid(const int appId);
    bool loadFileSyncConf(const std::string& path);

    // REST clients of the local Syncthing and the JSON mapper of their bodies.
    void createRestClient();

    // The steps of one cycle, in the order execute() runs them.
    // True when Syncthing answered the poll.
    bool getEventAndAlarm();
    void broadcast();
    void recvBroadcastAndReConf();
    // A step between cycles, for the peer push and the cut connections' reconnects;
    // `heardChange`: a broadcast taken before it changed the peer table.
    void receiveBetweenCycles(bool heardChange);

    void genSyncthingCfg();

    // Reads Syncthing's system status (its listener port and start time). False when
    // Syncthing did not answer.
    bool readSyncthingStatus();

    // Read-only views for diagnostics and tests.
    const std::map<std::string, std::string>& folders() const { return m_objFolders.folders(); }
    const CPeerTable& peers() const { return m_objPeerPush.peers(); }
    bool pushPending() const { return m_objPeerPush.pending(); }
    const std::string& deviceId() const { return m_objProcess.deviceId(); }
    const std::string& broadcastMsg() const { return m_objPeerPush.discovery().broadcastMsg(); }
    int64_t eventSince() const { return m_objConflictEvents.eventSince(); }
    unsigned short listenPort() const { return m_objServerStatus.listenPort(); }
    const QString& homeDir() const { return m_stSetup.homeDir; }
    const QString& dataDir() const { return m_stSetup.dataDir; }

protected:
    using Clock = SMngSetup::Clock;

    int beforeExecute() override;
    void execute() override;
    bool waitForNextCycle(Clock::time_point nextStart) override;
    std::chrono::milliseconds betweenCyclesStep() const;

private:
    // Start-up.
    bool readNode(SNodeInfo& node);
    bool waitForRestApi();
    void startOverFromNewHome();
    // Starts Syncthing again when it is gone (SyncthingSupervisor.h).
    void superviseSyncthing(const SCycle& cycle);
    void logSyncthingGone(const CSyncthingSupervisor::SDecision& decision);
    void restartSyncthing();
    void alarmIdentityReset();
    void forgetEarlierServer();
    // Each folder that started without an index takes the plant's state (FolderCatchUp.h);
    // in a cycle Syncthing answered.
    void catchUpFolders();
    void createWatches(const SNodeInfo& node);

    // Peers and push.
    void rebuildBroadcastMsg();
    CPeerPush::SStep pushStep();
    Clock::time_point timeNow() const { return m_stSetup.clock(); }  // on the setup's clock

    // The setup first: the members after it are made from it.
    SMngSetup m_stSetup;
    SAppRunInfo m_stAppRunInfo;
    CFolderSelection m_objFolders;
    CSyncthingProcess m_objProcess;
    CServerStatus m_objServerStatus;
    CSyncthingSupervisor m_objSupervisor;
    CPeerPush m_objPeerPush;
    CConflictEvents m_objConflictEvents;
    CFolderCatchUp m_objCatchUp;  // from each start of Syncthing
    // What a folder catching up holds from before this moment is its earlier replica.
    std::chrono::system_clock::time_point m_startedAt;
    boost::shared_ptr<CSysInfoInterface> m_ptrSysInfo;
    SSyncthingApi m_stConfigApi;  // configuration changes
    SSyncthingApi m_stPollApi;    // per-cycle reads, short time limit

    // Read in init(), once this node is known; this node's broadcast carries them.
    std::string m_strNodeName;
    std::vector<std::string> m_vecNodeAddresses;
    // Made in init() before Syncthing starts: the counters vantrel-keep adds to.
    std::unique_ptr<CPublishedMetrics> m_ptrMetrics;
    // Made in init() once Syncthing started, all at once; the cycle runs only after.
    std::unique_ptr<CNodeWatches> m_ptrWatches;

    int m_nCycle = 0;
};
