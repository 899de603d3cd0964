// The message bus on NATS. One connection per process, shared by every
// communicator; the subject (appId, channel) is the NATS subject
// qor.bus.<appId>.<channel>. Messages arrive on NATS threads and wait in the
// subscribing communicator's own bounded queue until recvMsg takes them.
#include "platform/MsgBus.h"

#include "platform/Logging.h"
#include "platform/MbInbox.h"

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qor_net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Start-up waits this long for the server; afterwards the connection is kept
// for the rest of the run by reconnecting without limit.
const int kConnectWaitMs = 10000;
const int kConnectAttemptMs = 2000;
const int kConnectRetryPauseMs = 250;
const int kReconnectWaitMs = 500;
const int kUnlimitedReconnects = -1;
const int kFlushTimeoutMs = 2000;
const int kCallbacksEndTimeoutMs = 2000;
const int kLibraryCloseTimeoutMs = 2000;

std::string subjectOf(int appId, int channel) {
    return "qor.bus." + std::to_string(appId) + "." + std::to_string(channel);
}

// The server list as it may be logged. Everything from the first scheme to the
// last '@' is hidden: a password may hold '/', ',', ':' or '@' itself, so no
// narrower cut is safe.
std::string withoutUserInfo(const std::string& urls) {
    const size_t lastAt = urls.rfind('@');
    if (lastAt == std::string::npos) return urls;
    const size_t scheme = urls.find("://");
    const size_t hiddenFrom = scheme < lastAt ? scheme + 3 : 0;
    return urls.substr(0, hiddenFrom) + "***" + urls.substr(lastAt);
}

// Where a subscription's messages go. A NATS callback may still run after its
// communicator is gone; it finds the route by number, and an erased route, or
// the inbox reference it copied, keeps it from touching freed memory.
struct SRoute {
    std::shared_ptr<CMbInbox> inbox;
    int appId;
    int channel;
};

class CRoutes {
public:
    uintptr_t add(SRoute route) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uintptr_t id = m_nNextId++;
        m_mapRoutes.emplace(id, std::move(route));
        return id;
    }

    void remove(uintptr_t id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mapRoutes.erase(id);
    }

    bool find(uintptr_t id, SRoute& route) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_mapRoutes.find(id);
        if (it == m_mapRoutes.end()) return false;
        route = it->second;
        return true;
    }

private:
    std::mutex m_mutex;
    uintptr_t m_nNextId = 1;
    std::map<uintptr_t, SRoute> m_mapRoutes;
};

// Never destroyed: NATS threads may outlive main().
CRoutes& routes() {
    static CRoutes* instance = new CRoutes;
    return *instance;
}

// libnats frees a received message on its collector thread, which it wakes for each
// one destroyed: at fifty nodes, sixty wake-ups a second per process. Destroyed in
// batches instead, that thread wakes about once a second. A batch is bounded in bytes
// too, so a flood of large messages is freed as it arrives instead of adding up.
class CReceivedMessages {
public:
    void release(natsMsg* msg) {
        std::vector<natsMsg*> batch;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vecHeld.push_back(msg);
            m_nHeldBytes += static_cast<size_t>(natsMsg_GetDataLength(msg));
            const Clock::time_point now = Clock::now();
            if (m_vecHeld.size() < kMostHeld && m_nHeldBytes < kMostHeldBytes &&
                now - m_lastRelease < kLongestHold) {
                return;
            }
            m_lastRelease = now;
            batch = takeHeld();
        }
        destroy(batch);
    }

    // Before the library closes: it cannot collect afterwards.
    void releaseAll() {
        std::vector<natsMsg*> batch;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            batch = takeHeld();
        }
        destroy(batch);
    }

private:
    static constexpr size_t kMostHeld = 64;
    static constexpr size_t kMostHeldBytes = 1024 * 1024;
    static constexpr milliseconds kLongestHold{1000};

    // Under the lock.
    std::vector<natsMsg*> takeHeld() {
        m_nHeldBytes = 0;
        return std::exchange(m_vecHeld, {});
    }

    static void destroy(const std::vector<natsMsg*>& batch) {
        for (natsMsg* msg : batch) natsMsg_Destroy(msg);
    }

    std::mutex m_mutex;
    std::vector<natsMsg*> m_vecHeld;
    size_t m_nHeldBytes = 0;
    Clock::time_point m_lastRelease;
};

// Never destroyed: NATS threads may outlive main().
CReceivedMessages& receivedMessages() {
    static CReceivedMessages* instance = new CReceivedMessages;
    return *instance;
}

void onMessage(natsConnection* /*nc*/, natsSubscription* /*sub*/, natsMsg* msg, void* closure) {
    SRoute route;
    if (routes().find(reinterpret_cast<uintptr_t>(closure), route)) {
        route.inbox->push(route.appId, route.channel,
                          reinterpret_cast<const unsigned char*>(natsMsg_GetData(msg)),
                          static_cast<size_t>(natsMsg_GetDataLength(msg)));
    }
    receivedMessages().release(msg);
}

// Set by the last callback of a connection. close() waits for it, so that no
// callback of a released connection runs later, at exit say, when logging is gone.
class CClosedSignal {
public:
    void reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosed = false;
    }

    void set() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bClosed = true;
        }
        m_cv.notify_all();
    }

    bool waitFor(int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, milliseconds(timeoutMs), [this] { return m_bClosed; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bClosed = false;
};

CClosedSignal& closedSignal() {
    static CClosedSignal* instance = new CClosedSignal;
    return *instance;
}

void onClosed(natsConnection* /*nc*/, void* /*closure*/) { closedSignal().set(); }

void onDisconnected(natsConnection* nc, void* /*closure*/) {
    if (natsConnection_IsClosed(nc)) return;  // released on purpose
    QLOG_WARN("message bus: connection to the server lost; reconnecting");
}

std::atomic<uint64_t>& reconnects() {
    static std::atomic<uint64_t> count{0};
    return count;
}

void onReconnected(natsConnection* /*nc*/, void* /*closure*/) {
    ++reconnects();
    QLOG_INFO("message bus: reconnected to the server");
}

natsStatus makeOptions(const SMbServer& server, const char* name, natsOptions** opts) {
    natsStatus s = natsOptions_Create(opts);
    if (s == NATS_OK) s = natsOptions_SetURL(*opts, server.url.c_str());
    if (s == NATS_OK) s = natsOptions_SetName(*opts, name);
    if (s == NATS_OK && !server.user.empty()) {
        s = natsOptions_SetUserInfo(*opts, server.user.c_str(), server.password.c_str());
    }
    if (s == NATS_OK && !server.token.empty()) {
        s = natsOptions_SetToken(*opts, server.token.c_str());
    }
    if (s == NATS_OK) s = natsOptions_SetTimeout(*opts, kConnectAttemptMs);
    if (s == NATS_OK) s = natsOptions_SetMaxReconnect(*opts, kUnlimitedReconnects);
    if (s == NATS_OK) s = natsOptions_SetReconnectWait(*opts, kReconnectWaitMs);
    if (s == NATS_OK) s = natsOptions_SetDisconnectedCB(*opts, onDisconnected, nullptr);
    if (s == NATS_OK) s = natsOptions_SetReconnectedCB(*opts, onReconnected, nullptr);
    if (s == NATS_OK) s = natsOptions_SetClosedCB(*opts, onClosed, nullptr);
    return s;
}

// Retries until the server answers or the wait is over; refused credentials end it
// at once.
natsStatus connectWithin(natsOptions* opts, const std::string& url, natsConnection** conn) {
    const Clock::time_point deadline = Clock::now() + milliseconds(kConnectWaitMs);
    bool loggedWait = false;
    for (;;) {
        const natsStatus s = natsConnection_Connect(conn, opts);
        if (s == NATS_OK || s == NATS_CONNECTION_AUTH_FAILED || Clock::now() >= deadline) return s;
        if (!loggedWait) {
            QLOG_INFO("message bus: waiting up to %d ms for the server at %s", kConnectWaitMs,
                      url.c_str());
            loggedWait = true;
        }
        std::this_thread::sleep_for(milliseconds(kConnectRetryPauseMs));
    }
}

// The process's connection. Every use of it holds the mutex, so a release on one
// thread never frees it under a call on another.
class CBusConnection {
public:
    bool open(const SMbServer& server, const char* name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pConn != nullptr) return true;
        const std::string url = withoutUserInfo(server.url);
        closedSignal().reset();
        natsOptions* opts = nullptr;
        natsStatus s = makeOptions(server, name, &opts);
        if (s == NATS_OK) s = connectWithin(opts, url, &m_pConn);
        natsOptions_Destroy(opts);
        if (s != NATS_OK) {
            QLOG_ERROR("message bus: cannot connect to %s: %s", url.c_str(), natsStatus_GetText(s));
            return false;
        }
        QLOG_INFO("message bus: connected to %s", url.c_str());
        return true;
    }

    bool close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pConn == nullptr) return true;
        const natsStatus flushed = natsConnection_FlushTimeout(m_pConn, kFlushTimeoutMs);
        natsConnection_Close(m_pConn);
        closedSignal().waitFor(kCallbacksEndTimeoutMs);
        natsConnection_Destroy(m_pConn);
        m_pConn = nullptr;
        for (natsSubscription* sub : m_vecUnflushed) natsSubscription_Destroy(sub);
        m_vecUnflushed.clear();
        receivedMessages().releaseAll();
        // The library's threads and memory can go only when no subscription is left.
        if (m_nSubscriptions == 0) nats_CloseAndWait(kLibraryCloseTimeoutMs);
        if (flushed != NATS_OK) {
            QLOG_ERROR("message bus: messages may be lost, flush failed: %s",
                       natsStatus_GetText(flushed));
        }
        return flushed == NATS_OK;
    }

    natsStatus publish(const std::string& subject, const void* data, size_t size) {
        if (size > static_cast<size_t>(INT_MAX)) return NATS_INVALID_ARG;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pConn == nullptr) return NATS_CONNECTION_CLOSED;
        // While reconnecting the library would hold the message back and deliver it
        // late, when what it says may be stale; it counts as not sent instead.
        if (natsConnection_Status(m_pConn) != NATS_CONN_STATUS_CONNECTED) {
            return NATS_CONNECTION_DISCONNECTED;
        }
        return natsConnection_Publish(m_pConn, subject.c_str(), data, static_cast<int>(size));
    }

    natsStatus subscribe(const std::string& subject, uintptr_t routeId, natsSubscription** sub) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pConn == nullptr) return NATS_CONNECTION_CLOSED;
        const natsStatus s = natsConnection_Subscribe(sub, m_pConn, subject.c_str(), onMessage,
                                                      reinterpret_cast<void*>(routeId));
        if (s != NATS_OK) return s;
        ++m_nSubscriptions;
        // Once the server has the subscription, every later message reaches it. While
        // disconnected the flush fails; the subscription is renewed on reconnecting.
        natsConnection_FlushTimeout(m_pConn, kFlushTimeoutMs);
        return NATS_OK;
    }

    // Also after close(): the subscription keeps what it refers to alive. The library's
    // read loop (libnats before 3.6) may still hold a subscription it found just before
    // the unsubscribe and lock it after its memory is gone. A flush is a round trip
    // through that loop, which handles what arrives in order: once it is back, the loop
    // is past any message for this subscription. Without it, the subscription is freed
    // only when the connection is, after the loop has ended.
    void unsubscribe(natsSubscription* sub) {
        std::lock_guard<std::mutex> lock(m_mutex);
        natsSubscription_Unsubscribe(sub);
        if (m_pConn != nullptr &&
            natsConnection_FlushTimeout(m_pConn, kFlushTimeoutMs) != NATS_OK) {
            m_vecUnflushed.push_back(sub);
        } else {
            natsSubscription_Destroy(sub);
        }
        --m_nSubscriptions;
    }

private:
    std::mutex m_mutex;
    natsConnection* m_pConn = nullptr;
    int m_nSubscriptions = 0;
    std::vector<natsSubscription*> m_vecUnflushed;  // unsubscribed, freed at close()
};

CBusConnection& bus() {
    static CBusConnection* instance = new CBusConnection;
    return *instance;
}

}  // namespace

bool initMsgBus(const char* procName, const char* /*procText*/, bool /*flag*/,
                const SMbServer& server) {
    return bus().open(server, procName);
}

bool releaseMsgBus() { return bus().close(); }

uint64_t getBusReconnects() { return reconnects(); }

struct CMbCommunicator::Impl {
    struct SSubscription {
        int appId;
        int channel;
        uintptr_t routeId;
        natsSubscription* sub;
    };

    explicit Impl(std::string commName)
        : name(std::move(commName)), inbox(std::make_shared<CMbInbox>(name)) {}

    ~Impl() {
        for (const SSubscription& s : subscriptions) {
            routes().remove(s.routeId);
            bus().unsubscribe(s.sub);
        }
    }

    bool isSubscribed(int appId, int channel) const {
        for (const SSubscription& s : subscriptions) {
            if (s.appId == appId && s.channel == channel) return true;
        }
        return false;
    }

    const std::string name;
    const std::shared_ptr<CMbInbox> inbox;
    std::vector<SSubscription> subscriptions;
};

CMbCommunicator::CMbCommunicator(const char* name, const int* /*options*/)
    : m_pImpl(std::make_unique<Impl>(name != nullptr ? name : "communicator")) {}

CMbCommunicator::~CMbCommunicator() = default;

bool CMbCommunicator::addSub(int appId, int channel) {
    if (m_pImpl->isSubscribed(appId, channel)) return true;
    const std::string subject = subjectOf(appId, channel);
    const uintptr_t routeId = routes().add({m_pImpl->inbox, appId, channel});
    natsSubscription* sub = nullptr;
    const natsStatus s = bus().subscribe(subject, routeId, &sub);
    if (s != NATS_OK) {
        routes().remove(routeId);
        QLOG_ERROR("message bus: %s cannot subscribe to %s: %s", m_pImpl->name.c_str(),
                   subject.c_str(), natsStatus_GetText(s));
        return false;
    }
    m_pImpl->subscriptions.push_back({appId, channel, routeId, sub});
    return true;
}

// Domains are not told apart: every node shares one NATS subject space.
bool CMbCommunicator::sendMsgToDomain(CMbMessage& msg, int /*domain*/) {
    return bus().publish(subjectOf(msg.getAppId(), msg.getChannel()), msg.getDataPtr(),
                         msg.getDataSize()) == NATS_OK;
}

bool CMbCommunicator::recvMsg(CMbMessage& msg, int timeoutMs) {
    return m_pImpl->inbox->pop(msg, timeoutMs);
}

void CMbCommunicator::setMaxMsgSize(size_t bytes) { m_pImpl->inbox->setMaxMsgSize(bytes); }

void CMbCommunicator::setAdmission(MbAdmission admit) {
    m_pImpl->inbox->setAdmission(std::move(admit));
}

void CMbCommunicator::setWakeFilter(MbAdmission wakes) {
    m_pImpl->inbox->setWakeFilter(std::move(wakes));
}

SMbDropCounts CMbCommunicator::getDropCounts() const { return m_pImpl->inbox->dropCounts(); }

}  // namespace qor_net
