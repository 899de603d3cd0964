// The Syncthing manager: starts the local Syncthing, keeps its device and folder
// lists in step with the peers heard on the message bus, and raises an alarm for
// every conflicting file Syncthing reports.
//
// Each one-second cycle polls Syncthing's events, broadcasts this node's device id
// and addresses, and takes the peers' broadcasts. Work that does not fit the cycle's
// time budget (device removals, a push Syncthing did not take yet) carries over to
// the next cycles, so the broadcast goes out every cycle whatever is pending.
#pragma once

#include "platform/AlmApi.h"
#include "platform/MsgBus.h"
#include "platform/ServiceSettings.h"
#include "platform/SysInfo.h"
#include "platform/TimerThreadBase.h"
#include "syncthing/AlarmTexts.h"
#include "syncthing/DialOrder.h"
#include "syncthing/ExpectedNodes.h"
#include "syncthing/HealthMonitor.h"
#include "syncthing/PeerAnnouncement.h"
#include "syncthing/SyncthingHome.h"

#include <QSet>
#include <QString>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CSynctingRestOp;
class CJsonObjectMapper;

class SyncthingMngThread : public qor_public::CTimerThreadBase {
public:
    explicit SyncthingMngThread(const SAppRunInfo& appRunInfo);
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

    void deleteDevice(const std::string& deviceId);
    void genSyncthingCfg();
    bool sendAlarm(qor_service::enAlarmStatus status, qor_idlfile::enAlmStyle style,
                   std::string keyIdTag, std::string almText);

    // Reads Syncthing's system status: the port its TCP listener really uses (which
    // goes into the broadcast) and its start time, which tells a restarted server.
    // False when Syncthing did not answer.
    bool readSyncthingStatus();

    // Read-only views for diagnostics and tests.
    const std::map<std::string, std::string>& folders() const { return m_mapFolders; }
    const std::map<std::string, int>& peerDevices() const { return m_mapPeerDevices; }
    const std::map<std::string, SPeerAnnouncement>& peerAnnouncements() const {
        return m_mapPeerAnnouncements;
    }
    const std::deque<std::string>& pendingRemovals() const { return m_dequePendingRemovals; }
    bool pushPending() const { return m_bPushPending; }
    const std::string& deviceId() const { return m_strDeviceId; }
    const std::string& broadcastMsg() const { return m_strBroadcastMsg; }
    int64_t eventSince() const { return m_nEventSince; }
    unsigned short listenPort() const { return m_nListenPort; }
    const QString& homeDir() const { return m_strHomeDir; }
    const QString& dataDir() const { return m_strDataDir; }

protected:
    int beforeExecute() override;
    void execute() override;

private:
    using Clock = std::chrono::steady_clock;

    // Process control helpers.
    bool stopSyncthingWithin(int waitMs);
    bool stopSyncthingOrLog(int waitMs);
    void stopOnExit();
    void endStartedServer();
    bool serverEnded() const;
    bool waitForRestApi();
    bool writeStartCfg();
    void startOverFromNewHome();
    void alarmIdentityReset();

    // Peers and push.
    bool subscribeBroadcast();
    void rebuildBroadcastMsg();
    bool takeAnnouncements();
    bool takeAnnouncement(const SPeerAnnouncement& announcement, std::set<std::string>& addedNow);
    bool expireSilentPeers();
    std::set<std::string> refusedDevices();
    void deletePendingDevices();
    void applyClosedNetworkOptions();
    bool withinCycleBudget() const;
    void noteIgnoredPeer();

    // Health alarms.
    void createHealthWatches();
    CHealthMonitor::PeerNames peerNames() const;

    // Conflicts.
    bool alarmConflicts(const std::string& folder, const std::vector<std::string>& names);

    QSet<QString> m_setAlarmedConflicts;  // "<folder>/<name>"
    std::map<std::string, std::string> m_mapFolders;
    std::set<std::string> m_setEnabledProcs;
    std::string m_strDeviceId;
    std::string m_strBroadcastMsg;
    QString m_strHomeDir;
    QString m_strDataDir;
    CSyncthingHome m_objHome;
    std::map<std::string, int> m_mapPeerDevices;
    std::map<std::string, SPeerAnnouncement> m_mapPeerAnnouncements;
    std::deque<std::string> m_dequePendingRemovals;  // DELETEs still to make, in order
    qor_net::CMbCommunicator m_objComm;
    SAppRunInfo m_stAppRunInfo;
    std::shared_ptr<CSynctingRestOp> m_ptrRestOp;      // configuration changes
    std::shared_ptr<CSynctingRestOp> m_ptrPollRestOp;  // per-cycle reads, short time limit
    boost::shared_ptr<CSysInfoInterface> m_ptrSysInfo;
    qor_service::CAlmApiForApp* m_pAlmApi;
    std::unique_ptr<CHealthMonitor> m_ptrHealthMonitor;  // made once the alarm client exists
    std::unique_ptr<CExpectedNodes> m_ptrExpectedNodes;  // likewise
    std::string m_strNodeName;
    std::string m_strNodeDesc;
    CAlarmTexts m_objAlarmTexts{std::string(), std::string()};
    std::vector<std::string> m_vecNodeAddresses;
    int64_t m_nEventSince;
    std::shared_ptr<CJsonObjectMapper> m_ptrObjMapper;
    qor_public::SServiceSettings m_stSettings;
    CDialOrder m_objDialOrder;
    qint64 m_nServerPid;  // of the detached server this object started, 0 before

    bool m_bEventPollAnswered = false;  // by the poll of the current cycle
    int m_nCycle = 0;
    bool m_bPushPending = false;
    int m_nPushRetryCnt = 0;
    bool m_bOptionsPending = false;
    int m_nOptionsRetryCnt = 0;
    unsigned short m_nListenPort = 0;
    std::string m_strSyncthingStartTime;
    Clock::time_point m_cycleStart;  // of the current receive step
    uint64_t m_nIgnoredPeerIds = 0;
    Clock::time_point m_lastIgnoredLog;
    bool m_bIgnoredLogged = false;
};
