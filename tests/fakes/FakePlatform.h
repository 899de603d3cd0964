// In-memory fakes of the platform's services. A test links vantrel_fakes in place
// of vantrel_platform_standins, sets what the services answer through fakes::state()
// and reads back what the program did. reset() restores every default.
#pragma once

#include "platform/AlarmMsg.h"
#include "platform/MsgBus.h"
#include "platform/ProcMng.h"
#include "platform/RedundantMng.h"
#include "platform/SysInfo.h"

#include <boost/shared_ptr.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fakes {

struct BusMessage {
    int appId = 0;
    int channel = 0;
    std::string payload;
};

struct ProcessUpdate {
    bool running;
    bool master;
    bool slave;
};

struct State {
    // System information.
    bool sysInfoCreates = true;
    int sysInfoCreations = 0;
    int nodeInfoResult = 0;
    SNodeInfo node;
    int appRunInfoResult = 0;
    std::vector<std::string> appRunInfoNames;  // names asked for, in order
    SAppRunInfo appRunInfo;
    int deployInfoResult = 0;
    std::vector<qor_public::SAppDeploy> deployedApps;
    std::map<int, std::vector<qor_public::SProcessInfo>> processes;  // by application id
    std::map<int, int> processListResults;                           // non-zero: that id fails

    // Message bus. Messages queued in `inbound` are delivered to every communicator
    // subscribed to their subject; `sent` records every published message.
    bool busInits = true;
    bool busReleases = true;
    int busInitCalls = 0;
    int busReleaseCalls = 0;
    std::vector<std::string> busInitArgs;  // procName, procText of the last initMsgBus
    qor_net::SMbServer busServer;          // of the last initMsgBus
    bool subscribes = true;
    std::vector<std::pair<int, int>> subscriptions;
    bool sends = true;
    std::vector<BusMessage> sent;
    std::deque<BusMessage> inbound;
    uint64_t busReconnects = 0;

    // Process manager.
    bool procMngCreates = true;
    qor_sys::SProcessInfoKey procKey;
    int procSetCallbackResult = 0;
    qor_sys::CProcessQuitInterface* quitCallback = nullptr;
    int procUpdateResult = 0;
    std::vector<ProcessUpdate> processUpdates;
    int procUnregisterCalls = 0;
    int procHeartbeats = 0;

    // Redundancy manager.
    bool redundantMngCreates = true;
    int redundantSetCallbackResult = 0;
    boost::shared_ptr<qor_sys::CRedundantSwitchInterface> switchCallback;
    int redundantUnregisterCalls = 0;

    // Alarm service.
    bool alarmAccepts = true;
    std::vector<int> alarmClientArgs;  // domainId, kind of the last client made
    int alarmResumeCalls = 0;
    int alarmSuspendCalls = 0;
    std::vector<qor_idlfile::SAlmInfoFromApp> alarms;
};

// The fakes' state; lock `mutex()` when a test reads it while service threads run.
State& state();
std::mutex& mutex();
void reset();

// Queues one message for subscribers of (appId, channel).
void deliver(int appId, int channel, const std::string& payload);

}  // namespace fakes
