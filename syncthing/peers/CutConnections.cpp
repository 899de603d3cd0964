/*
 * Replaces Syncthing connections whose address the route probe rejects, by pausing the device and
 * resuming it so that Syncthing dials again. check() sorts the connections into routed, yielded to
 * the peer, or queued; startNextDial then takes the queue one device at a time. m_lastDial is that
 * single slot: reconnect fills it with a pause, resumeOnceClosed turns it into a resume, and
 * lastDialDone tells when it is free. m_setPaused holds devices whose resume still has to be sent
 * or repeated.
 */
#include "syncthing/peers/CutConnections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/Logging.h"
#include "rest/SyncthingCall.h"
#include "rest/SynctingRestOp.h"

CCutConnections::CCutConnections(SSyncthingApi syncthing, RouteProbe probe, OwnId ownId,
                                 ReadConnections readConnections,
                                 std::function<Clock::time_point()> clock)
    : m_stSyncthing(std::move(syncthing)),
      m_probe(std::move(probe)),
      m_ownId(std::move(ownId)),
      m_readConnections(std::move(readConnections)),
      m_clock(std::move(clock)) {}

// A dial interrupted between pause and resume joins the set, so that its device is not left
// paused; each resume is tried once here.
CCutConnections::~CCutConnections() {
    if (m_lastDial && !m_lastDial->resumed) m_setPaused.insert(m_lastDial->deviceId);
    resumePaused();
}

void CCutConnections::check(const ConnectionMap& connections) {
    // Waits count in checks: a device given 3 is skipped by the next two checks and looked at
    // again in the third, where the count reaches 0.
    for (auto wait = m_mapWaits.begin(); wait != m_mapWaits.end();) {
        wait = --wait->second > 0 ? std::next(wait) : m_mapWaits.erase(wait);
    }
    resumePaused();
    finishLastDial(connections);
    std::map<std::string, int> yielded;
    m_mapRouted.clear();
    for (const auto& connection : connections) {
        const std::string& deviceId = connection.first;
        const CConnectionDTO& state = connection.second;
        if (!state.connected.value_or(false) || !state.address) continue;
        if (m_mapWaits.count(deviceId) != 0) continue;
        if (m_probe(*state.address)) {
            m_mapRouted[deviceId] = *state.address;
            continue;
        }
        // Both ends may see the same cut, so the lower id holds back for kYieldChecks checks in a
        // row; were that 2, checks one and two would yield and the third would queue the device.
        if (m_ownId() < deviceId) {
            const auto seen = m_mapYielded.find(deviceId);
            const int checks = seen == m_mapYielded.end() ? 1 : seen->second + 1;
            if (checks <= kYieldChecks) {
                yielded[deviceId] = checks;  // the peer dials first
                continue;
            }
        }
        queue(deviceId, *state.address);
    }
    m_mapYielded.swap(yielded);  // a connection no longer cut waits no more
    // Highest device id first: with every node reconnecting at once, each then dials a
    // different peer first instead of all the lowest one, whose Hellos would queue.
    std::sort(m_queue.begin(), m_queue.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    startNextDial(connections);
}

// Probes again the addresses the last check found routed, so a route lost since then shows without
// new connections being read.
bool CCutConnections::routeLost() const {
    for (const auto& routed : m_mapRouted) {
        if (!m_probe(routed.second)) return true;
    }
    return !m_mapYielded.empty() || dialing();  // a cut seen, its new connection awaited
}

bool CCutConnections::dialing() const { return m_lastDial || !m_queue.empty(); }

void CCutConnections::dialsUnderWay(const ConnectionMap& connections) {
    startNextDial(connections);
}

// A queued device keeps its first address; if it has since moved to another, stillCut drops the
// entry and a later check can queue the new one.
void CCutConnections::queue(const std::string& deviceId, const std::string& address) {
    if (m_lastDial && m_lastDial->deviceId == deviceId) return;
    for (const auto& queued : m_queue) {
        if (queued.first == deviceId) return;
    }
    m_queue.emplace_back(deviceId, address);
}

void CCutConnections::finishLastDial(const ConnectionMap& connections) {
    if (m_lastDial && lastDialDone(connections)) m_lastDial.reset();
}

void CCutConnections::startNextDial(const ConnectionMap& connections) {
    // The resume comes first because finishLastDial frees the slot only for a dial already
    // resumed.
    resumeOnceClosed(connections);
    finishLastDial(connections);
    if (m_lastDial) return;
    while (!m_queue.empty()) {
        const auto next = m_queue.front();
        m_queue.pop_front();
        if (!stillCut(connections, next.first, next.second)) continue;  // came back meanwhile
        reconnect(next.first, next.second);
        return;
    }
}

bool CCutConnections::stillCut(const ConnectionMap& connections, const std::string& deviceId,
                               const std::string& address) const {
    const auto state = connections.find(deviceId);
    return state != connections.end() && state->second.connected.value_or(false) &&
           state->second.address == address && !m_probe(address);
}

bool CCutConnections::lastDialDone(const ConnectionMap& connections) const {
    // An unresumed dial keeps the slot; once resumed, it gives way after kDialWait even without a
    // connection, so one dead peer does not block the queue.
    if (!m_lastDial->resumed) return false;
    if (m_clock() - m_lastDial->started >= kDialWait) return true;
    const auto state = connections.find(m_lastDial->deviceId);
    return state != connections.end() && state->second.connected.value_or(false) &&
           state->second.address && m_probe(*state->second.address);
}

void CCutConnections::reconnect(const std::string& deviceId, const std::string& address) {
    QLOG_INFO("connection to device id:[%s] at %s has no route any more: reconnecting",
              deviceId.c_str(), address.c_str());
    // Set before the pause is tried, so a failed pause also waits before the next attempt.
    m_mapWaits[deviceId] = kRetryChecks;
    const bool paused =
        call("pause", deviceId, &CSynctingRestOp::pauseDevice) == CallOutcome::Answered;
    m_lastDial = SDial{deviceId, m_clock(), !paused};
    // Connections are read afresh, since those the caller holds predate the pause and would still
    // show the old one.
    if (paused) resumeOnceClosed(m_readConnections().value_or(ConnectionMap()));
}

// Only a connection Syncthing reports as gone counts as closed: connections unread count
// as none, and the pause's time runs out.
void CCutConnections::resumeOnceClosed(const ConnectionMap& connections) {
    if (!m_lastDial || m_lastDial->resumed) return;
    const auto state = connections.find(m_lastDial->deviceId);
    const bool closed = state != connections.end() && !state->second.connected.value_or(false);
    if (!closed && m_clock() - m_lastDial->started < kCloseWait) return;
    m_setPaused.insert(m_lastDial->deviceId);
    resumePaused();
    m_lastDial->resumed = true;
    // The clock restarts, so kDialWait runs from the resume and not from the pause.
    m_lastDial->started = m_clock();
}

// A resume Syncthing did not answer is tried again at every check: a peer left paused
// would never be synchronised with again.
void CCutConnections::resumePaused() {
    for (auto device = m_setPaused.begin(); device != m_setPaused.end();) {
        const bool unanswered =
            call("resume", *device, &CSynctingRestOp::resumeDevice) == CallOutcome::Unreachable;
        device = unanswered ? std::next(device) : m_setPaused.erase(device);
    }
}

// Callers read the outcome differently: reconnect needs Answered, while resumePaused repeats only
// on Unreachable.
CallOutcome CCutConnections::call(const char* what, const std::string& deviceId,
                                  DeviceRequest request) {
    const SCallResult result = callSyncthing(
        [&] { return (m_stSyncthing.restOp.get()->*request)(m_stSyncthing.apiKey, deviceId); });
    if (!result.answered()) {
        QLOG_WARN("cannot %s device id:[%s]: %s", what, deviceId.c_str(),
                  result.describe().c_str());
    }
    return result.outcome;
}

namespace {

// "ip:port" or "[ipv6]:port" into a socket address; false for anything else.
bool socketAddress(const std::string& address, sockaddr_storage& target, socklen_t& length) {
    // An IPv6 host has colons of its own, so only the last one parts the port.
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = address.substr(0, colon);
    const auto port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = port;
        length = sizeof(sockaddr_in);
        return true;
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = port;
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

}  // namespace

// Connecting a datagram socket sends nothing; it makes the kernel look up a route. An address that
// cannot be read or a socket that cannot be opened counts as routed, so only a definite
// unreachable answer gives false.
bool hasRouteTo(const std::string& address) {
    sockaddr_storage target{};
    socklen_t length = 0;
    if (!socketAddress(address, target, length)) return true;
    const int probe = socket(target.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return true;
    // errno is judged before close, which may overwrite it.
    const bool routed = connect(probe, reinterpret_cast<sockaddr*>(&target), length) == 0 ||
                        (errno != ENETUNREACH && errno != EHOSTUNREACH);
    close(probe);
    return routed;
}
