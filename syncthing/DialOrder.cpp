#include "syncthing/DialOrder.h"

#include <algorithm>

namespace {

using std::chrono::milliseconds;

// From the higher side's answering broadcast to its dial: the lower side takes a
// broadcast as it arrives and pushes the new device to its Syncthing within this.
const milliseconds kDialerWait{300};
// A first dial not reported connected within this (an address that does not answer,
// say) no longer holds up the next one.
const milliseconds kDialSlot{1000};
// Long enough for a dial and its Hello exchange; shorter than the lower side's wait,
// so that a dial to the other addresses still comes from the higher side.
const milliseconds kFirstAddressTime{3000};
// Longer than Syncthing's redial interval (5 s): a peer that could dial has done so.
const milliseconds kListenerWait{6000};

}  // namespace

const char* const CDialOrder::kListenOnlyAddress = "tcp://0.0.0.0:0";

CDialOrder::Change CDialOrder::advance(Clock::time_point now) {
    const Clock::time_point before = m_now;
    m_now = std::max(m_now, now);
    const auto passed = [&](Clock::time_point at) { return before < at && at <= m_now; };
    Change change = Change::None;
    for (const auto& peer : m_mapPeers) {
        const SSchedule& schedule = peer.second;
        const bool widened =
            schedule.thisNodeDials
                ? schedule.dialStart && passed(*schedule.dialStart + kFirstAddressTime)
                : passed(schedule.dueFrom);
        if (widened) change = Change::Widened;
    }
    return startNextDial() ? Change::Dial : change;
}

// The longest-waiting due peer, once no other first dial is under way.
bool CDialOrder::startNextDial() {
    if (dialUnderWay(m_now)) return false;
    SSchedule* next = nullptr;
    for (auto& peer : m_mapPeers) {
        SSchedule& schedule = peer.second;
        if (!schedule.thisNodeDials || schedule.dialStart || schedule.dueFrom > m_now) continue;
        if (next == nullptr || schedule.dueFrom < next->dueFrom) next = &schedule;
    }
    if (next == nullptr) return false;
    next->dialStart = m_now;
    return true;
}

void CDialOrder::added(const std::string& ownId, const std::string& peerId) {
    SSchedule schedule;
    schedule.thisNodeDials = peerId < ownId;
    schedule.dueFrom = m_now + (schedule.thisNodeDials ? kDialerWait : kListenerWait);
    m_mapPeers[peerId] = schedule;
}

void CDialOrder::connected(const std::string& peerId) {
    const auto peer = m_mapPeers.find(peerId);
    if (peer != m_mapPeers.end()) peer->second.connected = true;
}

bool CDialOrder::dialUnderWay(Clock::time_point now) const {
    return std::any_of(m_mapPeers.begin(), m_mapPeers.end(), [now](const auto& peer) {
        const SSchedule& schedule = peer.second;
        return schedule.dialStart && !schedule.connected && now < *schedule.dialStart + kDialSlot;
    });
}

CDialOrder::Reach CDialOrder::reach(const std::string& peerId) const {
    const auto peer = m_mapPeers.find(peerId);
    if (peer == m_mapPeers.end()) return Reach::AllAddresses;
    const SSchedule& schedule = peer->second;
    if (!schedule.thisNodeDials) {
        return schedule.dueFrom <= m_now ? Reach::AllAddresses : Reach::None;
    }
    if (!schedule.dialStart) return Reach::None;
    return *schedule.dialStart + kFirstAddressTime <= m_now ? Reach::AllAddresses
                                                            : Reach::FirstAddress;
}
