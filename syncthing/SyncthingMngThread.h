// The Syncthing manager: starts the local Syncthing, keeps its device and folder
// lists in step with the peers heard on the message bus, and raises an alarm for
// every conflicting file Syncthing reports.
#pragma once

#include "platform/AlmApi.h"
#include "platform/MsgBus.h"
#include "platform/SysInfo.h"
#include "platform/TimerThreadBase.h"

#include <QSet>
#include <QString>
#include <boost/shared_ptr.hpp>
#include <map>
#include <memory>
#include <set>
#include <string>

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
    bool cleanSyncthingHome();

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

    // Read-only views for diagnostics and tests.
    const std::map<std::string, std::string>& folders() const { return m_mapFolders; }
    const std::map<std::string, int>& peerDevices() const { return m_mapPeerDevices; }
    const std::string& deviceId() const { return m_strDeviceId; }
    const std::string& broadcastMsg() const { return m_strBroadcastMsg; }
    int eventSince() const { return m_nEventSince; }
    const QString& homeDir() const { return m_strHomeDir; }
    const QString& dataDir() const { return m_strDataDir; }

protected:
    int beforeExecute() override;
    void execute() override;

private:
    // stopSyncthing, logging its failure.
    bool stopSyncthingOrLog();
    void endStartedServer();
    // Subscribes m_objComm to the device-id broadcasts.
    bool subscribeBroadcast();

    QSet<QString> m_setAlarmedConflicts;
    std::map<std::string, std::string> m_mapFolders;
    std::set<std::string> m_setEnabledProcs;
    std::string m_strDeviceId;
    std::string m_strBroadcastMsg;
    QString m_strHomeDir;
    QString m_strDataDir;
    std::map<std::string, int> m_mapPeerDevices;
    qor_net::CMbCommunicator m_objComm;
    SAppRunInfo m_stAppRunInfo;
    std::shared_ptr<CSynctingRestOp> m_ptrRestOp;
    boost::shared_ptr<CSysInfoInterface> m_ptrSysInfo;
    qor_service::CAlmApiForApp* m_pAlmApi;
    std::string m_strNodeName;
    std::string m_strNodeDesc;
    int m_nEventSince;
    std::shared_ptr<CJsonObjectMapper> m_ptrObjMapper;
    std::string m_strApiKey;
    qint64 m_nServerPid;  // of the detached server this object started, 0 before
};
