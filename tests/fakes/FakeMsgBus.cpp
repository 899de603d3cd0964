// Message bus: messages queued with fakes::deliver() reach every communicator
// subscribed to their subject; what is sent is recorded in fakes::state().
#include "FakeMsgBus.h"

#include "FakePlatform.h"

#include "platform/MbInbox.h"
#include "platform/MsgBus.h"

#include <chrono>
#include <set>
#include <thread>
#include <utility>

namespace qor_net {

// The fake shares the real bus's inbox, so size bound, admission predicate and
// queue bounds apply as a message is delivered to a subscriber.
struct CMbCommunicator::Impl {
    std::set<std::pair<int, int>> subjects;
    CMbInbox inbox{"fake"};
};

namespace {

// Every live communicator, so that queued messages can be fanned out to the
// subscribers of their subject. Guarded by fakes::mutex().
std::set<CMbCommunicator::Impl*>& communicators() {
    static std::set<CMbCommunicator::Impl*> all;
    return all;
}

bool anySubscriber(const fakes::BusMessage& msg) {
    for (const CMbCommunicator::Impl* comm : communicators()) {
        if (comm->subjects.count({msg.appId, msg.channel}) != 0) return true;
    }
    return false;
}

// Hands every inbound message that has a subscriber to each subscriber's queue;
// messages nobody listens to yet stay inbound. Caller holds fakes::mutex().
void fanOutInbound() {
    std::deque<fakes::BusMessage>& inbound = fakes::state().inbound;
    std::deque<fakes::BusMessage> unheard;
    for (const fakes::BusMessage& msg : inbound) {
        if (!anySubscriber(msg)) {
            unheard.push_back(msg);
            continue;
        }
        for (CMbCommunicator::Impl* comm : communicators()) {
            if (comm->subjects.count({msg.appId, msg.channel}) == 0) continue;
            comm->inbox.push(msg.appId, msg.channel,
                             reinterpret_cast<const unsigned char*>(msg.payload.data()),
                             msg.payload.size());
        }
    }
    inbound.swap(unheard);
}

}  // namespace

bool initMsgBus(const char* procName, const char* procText, bool /*flag*/,
                const SMbServer& server) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    fakes::State& s = fakes::state();
    ++s.busInitCalls;
    s.busInitArgs = {procName ? procName : "", procText ? procText : ""};
    s.busServer = server;
    return s.busInits;
}

bool releaseMsgBus() {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    ++fakes::state().busReleaseCalls;
    return fakes::state().busReleases;
}

uint64_t getBusReconnects() {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    return fakes::state().busReconnects;
}

CMbCommunicator::CMbCommunicator(const char* /*name*/, const int* /*options*/)
    : m_pImpl(std::make_unique<Impl>()) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    communicators().insert(m_pImpl.get());
}

CMbCommunicator::~CMbCommunicator() {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    communicators().erase(m_pImpl.get());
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
            const bool waitOver = std::chrono::steady_clock::now() >= deadline;
            if (waitOver || m_pImpl->inbox.wakingQueued()) return m_pImpl->inbox.pop(msg, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void CMbCommunicator::setMaxMsgSize(size_t bytes) { m_pImpl->inbox.setMaxMsgSize(bytes); }

void CMbCommunicator::setAdmission(MbAdmission admit) {
    m_pImpl->inbox.setAdmission(std::move(admit));
}

void CMbCommunicator::setWakeFilter(MbAdmission wakes) {
    m_pImpl->inbox.setWakeFilter(std::move(wakes));
}

SMbDropCounts CMbCommunicator::getDropCounts() const { return m_pImpl->inbox.dropCounts(); }

}  // namespace qor_net

namespace fakes {

void deliver(int appId, int channel, const std::string& payload) {
    std::lock_guard<std::mutex> lock(mutex());
    state().inbound.push_back({appId, channel, payload});
}

namespace detail {

void drainInboxes() {
    qor_net::CMbMessage discarded;
    for (qor_net::CMbCommunicator::Impl* comm : qor_net::communicators()) {
        while (comm->inbox.pop(discarded, 0)) {
        }
    }
}

}  // namespace detail
}  // namespace fakes
