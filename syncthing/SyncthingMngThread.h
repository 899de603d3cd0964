// The Syncthing manager: starts the local Syncthing, keeps its device and folder
// lists in step with the peers heard on the message bus, and raises an alarm for
// every conflicting file Syncthing reports.
//
// Each one-second cycle polls Syncthing's events, broadcasts this node's device id
// and addresses, and takes the peers' broadcasts. Work that does not fit the cycle's
// time budget (device removals, a push Syncthing did not take yet) carries over to
// the next cycles, so the broadcast goes out every cycle whatever is pending.
// Between cycles the peers' broadcasts are taken as they arrive: a new peer is added,
// answered with this node's broadcast and pushed at once, and a pair's dial goes out
// when the dial order says, not at the next cycle.
#pragma once

#include "platform/AlmApi.h"
#include "platform/MsgBus.h"
#include "platform/ServiceSettings.h"
#include "platform/SysInfo.h"
#include "platform/TimerThreadBase.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/AlarmTexts.h"
#include "syncthing/ConflictClearer.h"
#include "syncthing/ConflictTracker.h"
#include "syncthing/CutConnections.h"
#include "syncthing/ExpectedNodes.h"
#include "syncthing/FolderCatchUp.h"
#include "syncthing/FolderGuard.h"
#include "syncthing/HealthMonitor.h"
#include "syncthing/MassDeletionWatch.h"
#include "syncthing/PeerTable.h"
#include "syncthing/PlantView.h"
#include "syncthing/RaisedAlarmCodes.h"
#include "syncthing/RetriedCall.h"
#include "syncthing/ServerStatus.h"
#include "syncthing/SyncthingCall.h"
#include "syncthing/SyncthingProcess.h"

#include <QString>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CJsonObjectMapper;

class SyncthingMngThread : public qor_public::CTimerThreadBase {
public:
    // `restPort`: where the local Syncthing's REST API listens, on 127.0.0.1.
    explicit SyncthingMngThread(const SAppRunInfo& appRunInfo,
                                unsigned short restPort = CSynctingRestOp::kDefaultPort);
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

    // Synchronisation configuration.
    bool loadCfg();
    bool getEnabledProcess();
    bool addEnableProcessByAppid(const int appId);
    bool loadFileSyncConf(const std::string& path);

    // REST client of the local Syncthing and the JSON mapper of its bodies.
    void createRestClient();

    // The steps of one cycle, in the order execute() runs them.
    void getEventAndAlarm();
    void broadcast();
    void recvBroadcastAndReConf();
    // A step between cycles; `heardChange`: a broadcast taken before it changed the
    // peer table.
    void receiveBetweenCycles(bool heardChange);

    // The outcome of the one DELETE of a device that Syncthing's PUT cannot make.
    CallOutcome deleteDevice(const std::string& deviceId);
    void genSyncthingCfg();
    bool sendAlarm(qor_service::enAlarmStatus status, qor_idlfile::enAlmStyle style,
                   std::string keyIdTag, std::string almText);

    // Reads Syncthing's system status (its listener port and start time). False when
    // Syncthing did not answer.
    bool readSyncthingStatus();

    // Read-only views for diagnostics and tests.
    const std::map<std::string, std::string>& folders() const { return m_mapFolders; }
    const CPeerTable& peers() const { return m_objPeers; }
    bool pushPending() const { return m_objPush.pending(); }
    const std::string& deviceId() const { return m_objProcess.deviceId(); }
    const std::string& broadcastMsg() const { return m_strBroadcastMsg; }
    int64_t eventSince() const { return m_objConflicts.eventSince(); }
    unsigned short listenPort() const { return m_objServerStatus.listenPort(); }
    const QString& homeDir() const { return m_strHomeDir; }
    const QString& dataDir() const { return m_strDataDir; }

protected:
    using Clock = std::chrono::steady_clock;

    int beforeExecute() override;
    void execute() override;
    bool waitForNextCycle(Clock::time_point nextStart) override;
    // The clock of the dial order; a test drives its own.
    virtual Clock::time_point peerClock() const { return Clock::now(); }

private:
    // Start-up.
    bool waitForRestApi();
    void startOverFromNewHome();
    void alarmIdentityReset();
    void forgetEarlierServer();
    // Each folder that started without an index takes the plant's state (FolderCatchUp.h).
    void catchUpFolders();
    void createHealthWatches();
    void createPlantView();
    CNodeSummaryDTO makeSummary(int64_t nowMs) const;
    void raiseConflictAlarm(const std::string& folder, const std::string& name);

    // Peers and push.
    bool subscribeBroadcast();
    void rebuildBroadcastMsg();
    bool receiveStep(bool heardChange);
    void readConnectedPeers();
    void noteConnectedPeers(const std::map<std::string, CConnectionDTO>& connections);
    bool takeAnnouncements();
    bool takeAnnouncement(const qor_net::CMbMessage& msg);
    bool expireSilentPeers();
    void deletePendingDevices();
    bool withinCycleBudget() const;

    // The settings first: the members after them are made from them.
    qor_public::SServiceSettings m_stSettings;
    std::map<std::string, std::string> m_mapFolders;
    std::set<std::string> m_setEnabledProcs;
    std::string m_strBroadcastMsg;
    // The folder list Syncthing took last; empty after a start of its server.
    std::string m_strPushedFolders;
    QString m_strHomeDir;
    QString m_strDataDir;
    unsigned short m_nRestPort;
    CSyncthingProcess m_objProcess;
    CPeerTable m_objPeers;
    CConflictTracker m_objConflicts;
    CServerStatus m_objServerStatus;
    CRetriedCall m_objPush;     // the device and folder lists
    CRetriedCall m_objRemoval;  // the DELETE at the head of the peer table's removals
    qor_net::CMbCommunicator m_objComm;
    SAppRunInfo m_stAppRunInfo;
    std::shared_ptr<CSynctingRestOp> m_ptrRestOp;      // configuration changes
    std::shared_ptr<CSynctingRestOp> m_ptrPollRestOp;  // per-cycle reads, short time limit
    boost::shared_ptr<CSysInfoInterface> m_ptrSysInfo;
    qor_service::CAlmApiForApp* m_pAlmApi;
    std::unique_ptr<CCutConnections> m_ptrCutConnections;    // seen by the health monitor
    std::unique_ptr<CHealthMonitor> m_ptrHealthMonitor;      // made once the alarm client exists
    std::unique_ptr<CExpectedNodes> m_ptrExpectedNodes;      // likewise
    std::unique_ptr<CMassDeletionWatch> m_ptrMassDeletions;  // likewise
    std::unique_ptr<CFolderGuard> m_ptrFolderGuard;          // likewise
    std::unique_ptr<CConflictClearer> m_ptrConflictClearer;  // likewise
    std::unique_ptr<CPlantView> m_ptrPlantView;              // likewise
    CFolderCatchUp m_objCatchUp;                             // from each start of Syncthing
    CRaisedAlarmCodes m_objRaisedAlarms;                     // every alarm sent
    int64_t m_nConnectedPeers = 0;                           // at the last health check
    std::string m_strNodeName;
    std::string m_strNodeDesc;
    CAlarmTexts m_objAlarmTexts{std::string(), std::string()};
    std::vector<std::string> m_vecNodeAddresses;
    std::shared_ptr<CJsonObjectMapper> m_ptrObjMapper;

    bool m_bEventPollAnswered = false;  // by the poll of the current cycle
    int m_nCycle = 0;
    Clock::time_point m_cycleStart;  // of the current receive step
};
