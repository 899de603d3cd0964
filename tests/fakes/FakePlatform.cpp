#include "FakePlatform.h"

#include "platform/AlmApi.h"
#include "platform/MbInbox.h"
#include "platform/MsgBus.h"

#include <boost/make_shared.hpp>

#include <chrono>
#include <set>
#include <thread>
#include <utility>

namespace fakes {

State& state() {
    static State s;
    return s;
}

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

namespace {

// Every live communicator, so that queued messages can be fanned out to the
// subscribers of their subject. Guarded by mutex().
std::set<qor_net::CMbCommunicator::Impl*>& communicators() {
    static std::set<qor_net::CMbCommunicator::Impl*> all;
    return all;
}

}  // namespace
}  // namespace fakes

// ---- System information ---------------------------------------------------------

namespace {

class FakeSysInfo : public CSysInfoInterface {
public:
    int getLocalNodeInfo(SNodeInfo& node) override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        if (fakes::state().nodeInfoResult != 0) return fakes::state().nodeInfoResult;
        node = fakes::state().node;
        return 0;
    }

    int getAppRunInfo(const std::string& appName, SAppRunInfo& info) override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        fakes::state().appRunInfoNames.push_back(appName);
        if (fakes::state().appRunInfoResult != 0) return fakes::state().appRunInfoResult;
        info = fakes::state().appRunInfo;
        return 0;
    }

    int getLocalDeployInfo(std::vector<qor_public::SAppDeploy>& apps) override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        if (fakes::state().deployInfoResult != 0) return fakes::state().deployInfoResult;
        apps = fakes::state().deployedApps;
        return 0;
    }

    int getAppProcessList(int appId,
                          std::map<int, std::vector<qor_public::SProcessInfo>>& procs) override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        const auto failure = fakes::state().processListResults.find(appId);
        if (failure != fakes::state().processListResults.end() && failure->second != 0) {
            return failure->second;
        }
        procs.clear();
        const auto found = fakes::state().processes.find(appId);
        if (found != fakes::state().processes.end()) procs[appId] = found->second;
        return 0;
    }
};

}  // namespace

bool createSysInfoInstance(boost::shared_ptr<CSysInfoInterface>& ptr) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    if (!fakes::state().sysInfoCreates) return false;
    ptr = boost::make_shared<FakeSysInfo>();
    return true;
}

// ---- Message bus ----------------------------------------------------------------

namespace qor_net {

// The fake shares the real bus's inbox, so size bound, admission predicate and
// queue bounds apply as a message is delivered to a subscriber.
struct CMbCommunicator::Impl {
    std::set<std::pair<int, int>> subjects;
    CMbInbox inbox{"fake"};
};

namespace {

bool anySubscriber(const fakes::BusMessage& msg) {
    for (const CMbCommunicator::Impl* comm : fakes::communicators()) {
        if (comm->subjects.count({msg.appId, msg.channel}) != 0) return true;
    }
    return false;
}

// Hands every inbound message that has a subscriber to each subscriber's queue;
// messages nobody listens to yet stay inbound. Caller holds mutex().
void fanOutInbound() {
    std::deque<fakes::BusMessage>& inbound = fakes::state().inbound;
    std::deque<fakes::BusMessage> unheard;
    for (const fakes::BusMessage& msg : inbound) {
        if (!anySubscriber(msg)) {
            unheard.push_back(msg);
            continue;
        }
        for (CMbCommunicator::Impl* comm : fakes::communicators()) {
            if (comm->subjects.count({msg.appId, msg.channel}) == 0) continue;
            comm->inbox.push(msg.appId, msg.channel,
                             reinterpret_cast<const unsigned char*>(msg.payload.data()),
                             msg.payload.size());
        }
    }
    inbound.swap(unheard);
}

}  // namespace

bool initMsgBus(const char* procName, const char* procText, bool /*flag*/) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    fakes::State& s = fakes::state();
    ++s.busInitCalls;
    s.busInitArgs = {procName ? procName : "", procText ? procText : ""};
    return s.busInits;
}

bool releaseMsgBus() {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    ++fakes::state().busReleaseCalls;
    return fakes::state().busReleases;
}

CMbCommunicator::CMbCommunicator(const char* /*name*/, const int* /*options*/)
    : m_pImpl(std::make_unique<Impl>()) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    fakes::communicators().insert(m_pImpl.get());
}

CMbCommunicator::~CMbCommunicator() {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    fakes::communicators().erase(m_pImpl.get());
}

bool CMbCommunicator::addSub(int appId, int channel) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    fakes::state().subscriptions.emplace_back(appId, channel);
    if (!fakes::state().subscribes) return false;
    m_pImpl->subjects.insert({appId, channel});
    return true;
}

bool CMbCommunicator::sendMsgToDomain(CMbMessage& msg, int /*domain*/) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    if (!fakes::state().sends) return false;
    const auto* bytes = reinterpret_cast<const char*>(msg.getDataPtr());
    fakes::state().sent.push_back(
        {msg.getAppId(), msg.getChannel(), std::string(bytes, msg.getDataSize())});
    return true;
}

// Messages heard while it waits reach the queue at its next look, every few ms.
bool CMbCommunicator::recvMsg(CMbMessage& msg, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(fakes::mutex());
            fanOutInbound();
            if (m_pImpl->inbox.pop(msg, 0)) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void CMbCommunicator::setMaxMsgSize(size_t bytes) { m_pImpl->inbox.setMaxMsgSize(bytes); }

void CMbCommunicator::setAdmission(MbAdmission admit) {
    m_pImpl->inbox.setAdmission(std::move(admit));
}

SMbDropCounts CMbCommunicator::getDropCounts() const { return m_pImpl->inbox.dropCounts(); }

}  // namespace qor_net

// ---- Process manager ------------------------------------------------------------

namespace {

class FakeProcMng : public qor_sys::CProcMngInterface {
public:
    int setCallback(qor_sys::CProcessQuitInterface* callback) override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        fakes::state().quitCallback = callback;
        return fakes::state().procSetCallbackResult;
    }

    int updateProcessInfo(bool running, bool master, bool slave) override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        fakes::state().processUpdates.push_back({running, master, slave});
        return fakes::state().procUpdateResult;
    }

    void unregister() override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        ++fakes::state().procUnregisterCalls;
        fakes::state().quitCallback = nullptr;  // no onQuit() may follow
    }
};

}  // namespace

namespace qor_sys {

boost::shared_ptr<CProcMngInterface> getProcMngInstance(const SProcessInfoKey& key) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    if (!fakes::state().procMngCreates) return {};
    fakes::state().procKey = key;
    return boost::make_shared<FakeProcMng>();
}

}  // namespace qor_sys

// ---- Redundancy manager ---------------------------------------------------------

namespace {

class FakeRedundantMng : public qor_sys::CRedundantMngInterface {
public:
    int setCallback(boost::shared_ptr<qor_sys::CRedundantSwitchInterface> callback) override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        fakes::state().switchCallback = std::move(callback);
        return fakes::state().redundantSetCallbackResult;
    }

    void unregister() override {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        ++fakes::state().redundantUnregisterCalls;
        // Lets go of the callback as the real manager does, so its owner can end.
        fakes::state().switchCallback.reset();
    }
};

}  // namespace

namespace qor_sys {

boost::shared_ptr<CRedundantMngInterface> getRedundantMngInstance(int /*domainId*/, int /*appId*/,
                                                                  const std::string& /*nodeName*/) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    if (!fakes::state().redundantMngCreates) return {};
    return boost::make_shared<FakeRedundantMng>();
}

}  // namespace qor_sys

// ---- Alarm service --------------------------------------------------------------

namespace qor_service {

struct CAlmApiForApp::Impl {
    bool running = false;
};

CAlmApiForApp::CAlmApiForApp(int domainId, int clientKind) : m_pImpl(std::make_unique<Impl>()) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    fakes::state().alarmClientArgs = {domainId, clientKind};
}

CAlmApiForApp::~CAlmApiForApp() = default;

bool CAlmApiForApp::resumeThread() {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    ++fakes::state().alarmResumeCalls;
    m_pImpl->running = true;
    return true;
}

bool CAlmApiForApp::suspendThread(bool /*drain*/) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    ++fakes::state().alarmSuspendCalls;
    m_pImpl->running = false;
    return true;
}

bool CAlmApiForApp::addAlarm(qor_idlfile::SAppAddAlm& alarm) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    if (!m_pImpl->running || !fakes::state().alarmAccepts) return false;
    for (const qor_idlfile::SAlmInfoFromApp& info : alarm.alm_infos()) {
        fakes::state().alarms.push_back(info);
    }
    return true;
}

}  // namespace qor_service

// ---- Test controls --------------------------------------------------------------

namespace fakes {

void reset() {
    std::lock_guard<std::mutex> lock(mutex());
    state() = State();
    qor_net::CMbMessage discarded;
    for (qor_net::CMbCommunicator::Impl* comm : communicators()) {
        while (comm->inbox.pop(discarded, 0)) {
        }
    }
}

void deliver(int appId, int channel, const std::string& payload) {
    std::lock_guard<std::mutex> lock(mutex());
    state().inbound.push_back({appId, channel, payload});
}

}  // namespace fakes
