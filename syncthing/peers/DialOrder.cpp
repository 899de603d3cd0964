#include "syncthing/peers/DialOrder.h"

#include <algorithm>

namespace {

using std::chrono::milliseconds;

// From the higher side's answering broadcast to its dial: the lower side takes a
// broadcast as it arrives and pushes the new device to its Syncthing within this.
const milliseconds kDialerWait{300};
// A first dial not reported connected within this (an address that does not answer,
// say) no longer holds up the next one. A Hello exchange on a loaded machine of fifty
// nodes took over a second.
const milliseconds kDialSlot{2000};
// Long enough for a dial and its Hello exchange.
const milliseconds kFirstAddressTime{3000};
// A peer still waiting for its first dial this long after it fell due and after this
// node's last dial connected gets all its addresses without one.
const milliseconds kQueueLimit{20000};
// The lower side's wait for a connected peer: longer than Syncthing's redial interval
// (5 s), so that a peer that could dial has done so.
const milliseconds kConnectedListenerWait{6000};
// The same for a peer that never connected: longer than the higher side's queue takes
// on a loaded machine of fifty nodes.
const milliseconds kListenerWait{45000};
// Widenings that no dial carries go to Syncthing together, at most this often.
const milliseconds kWidenBatch{5000};
// How long the spelling of a peer that left is remembered: longer than its DELETE can
// wait for an unanswering Syncthing (60 attempts, one a cycle), after which Syncthing
// no longer dials it.
const milliseconds kForgottenMemory{120000};

}  // namespace

const char* const CDialOrder::kListenOnlyAddress = "tcp://0.0.0.0:0";

CDialOrder::Change CDialOrder::advance(Clock::time_point now) {
    m_now = std::max(m_now, now);
    for (auto peer = m_mapForgotten.begin(); peer != m_mapForgotten.end();) {
        peer = m_now - peer->second.at > kForgottenMemory ? m_mapForgotten.erase(peer) : ++peer;
    }
    if (startNextDial()) {
        release();
        return Change::Dial;
    }
    const bool batchDue = !m_lastRelease || m_now - *m_lastRelease >= kWidenBatch;
    if (batchDue && wideningWaits()) {
        release();
        return Change::Widened;
    }
    return Change::None;
}

// The longest-waiting due peer, once no other first dial is under way.
bool CDialOrder::startNextDial() {
    if (dialUnderWay(m_now)) return false;
    SSchedule* next = nullptr;
    for (auto& peer : m_mapPeers) {
        SSchedule& schedule = peer.second;
        if (!schedule.thisNodeDials || schedule.dialStart || schedule.connected) continue;
        if (schedule.added + kDialerWait > m_now || widensAt(schedule) <= m_now) continue;
        if (next == nullptr || schedule.added < next->added) next = &schedule;
    }
    if (next == nullptr) return false;
    next->dialStart = m_now;
    return true;
}

CDialOrder::Clock::time_point CDialOrder::widensAt(const SSchedule& schedule) const {
    if (!schedule.thisNodeDials) {
        return schedule.added + (schedule.connected ? kConnectedListenerWait : kListenerWait);
    }
    if (schedule.dialStart) return *schedule.dialStart + kFirstAddressTime;
    return std::max(schedule.added + kDialerWait, m_lastProgress) + kQueueLimit;
}

// A peer is due to widen and Syncthing does not have it yet. A connected peer too: its
// other addresses are what Syncthing redials when the connection's network is cut.
bool CDialOrder::wideningWaits() const {
    return std::any_of(m_mapPeers.begin(), m_mapPeers.end(), [this](const auto& peer) {
        return !peer.second.widened && widensAt(peer.second) <= m_now;
    });
}

void CDialOrder::release() {
    for (auto& peer : m_mapPeers) {
        SSchedule& schedule = peer.second;
        if (widensAt(schedule) <= m_now) schedule.widened = true;
    }
    m_lastRelease = m_now;
}

void CDialOrder::added(const std::string& ownId, const std::string& peerId) {
    SSchedule schedule;
    schedule.thisNodeDials = peerId < ownId;
    schedule.added = m_now;
    schedule.familyScheme = comebackScheme(peerId);
    m_mapPeers[peerId] = schedule;
    m_mapForgotten.erase(peerId);
}

// A peer known now or lately changes spelling; a new one, or one long gone, has the
// plain one.
bool CDialOrder::comebackScheme(const std::string& peerId) const {
    const auto known = m_mapPeers.find(peerId);
    if (known != m_mapPeers.end()) return !known->second.familyScheme;
    const auto forgotten = m_mapForgotten.find(peerId);
    return forgotten != m_mapForgotten.end() && !forgotten->second.familyScheme;
}

void CDialOrder::forget(const std::string& peerId) {
    const auto peer = m_mapPeers.find(peerId);
    if (peer == m_mapPeers.end()) return;
    m_mapForgotten[peerId] = SForgotten{peer->second.familyScheme, m_now};
    m_mapPeers.erase(peer);
}

bool CDialOrder::familyScheme(const std::string& peerId) const {
    const auto peer = m_mapPeers.find(peerId);
    return peer != m_mapPeers.end() && peer->second.familyScheme;
}

void CDialOrder::connected(const std::string& peerId) {
    const auto peer = m_mapPeers.find(peerId);
    if (peer == m_mapPeers.end() || peer->second.connected) return;
    peer->second.connected = true;
    if (peer->second.dialStart) m_lastProgress = m_now;
}

bool CDialOrder::dialUnderWay(Clock::time_point now) const {
    return std::any_of(m_mapPeers.begin(), m_mapPeers.end(), [now](const auto& peer) {
        const SSchedule& schedule = peer.second;
        return schedule.dialStart && !schedule.connected && now < *schedule.dialStart + kDialSlot;
    });
}

bool CDialOrder::settled() const {
    return std::all_of(m_mapPeers.begin(), m_mapPeers.end(),
                       [](const auto& peer) { return peer.second.widened; });
}

CDialOrder::Reach CDialOrder::reach(const std::string& peerId) const {
    const auto peer = m_mapPeers.find(peerId);
    if (peer == m_mapPeers.end()) return Reach::AllAddresses;
    const SSchedule& schedule = peer->second;
    if (schedule.widened) return Reach::AllAddresses;
    return schedule.dialStart ? Reach::FirstAddress : Reach::None;
}
