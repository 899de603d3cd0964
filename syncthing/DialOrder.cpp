#include "syncthing/DialOrder.h"

#include <algorithm>
#include <iterator>

namespace {

using std::chrono::milliseconds;

// From the higher side's answering broadcast to its dial: the lower side takes a
// broadcast as it arrives and pushes the new device to its Syncthing within this.
const milliseconds kDialerWait{300};
// The dialling nodes of a new peer take turns, the highest first, and so do the dials
// of one node, each this long: new connections among several new peers must not all
// wait on each other at once.
const milliseconds kDialTurn{50};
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
        if (schedule.thisNodeDials() && passed(schedule.firstAddressFrom)) return Change::Dial;
        if (passed(schedule.allAddressesFrom)) change = Change::Widened;
    }
    return change;
}

void CDialOrder::added(const std::string& ownId, const std::string& peerId) {
    SSchedule schedule;
    if (peerId < ownId) {
        const long turns = higherPeers(ownId) + pendingDials();
        schedule.firstAddressFrom = m_now + kDialerWait + kDialTurn * turns;
        schedule.allAddressesFrom = schedule.firstAddressFrom + kFirstAddressTime;
    } else {
        schedule.firstAddressFrom = m_now + kListenerWait;
        schedule.allAddressesFrom = schedule.firstAddressFrom;
    }
    m_mapPeers[peerId] = schedule;
}

long CDialOrder::higherPeers(const std::string& ownId) const {
    return std::distance(m_mapPeers.upper_bound(ownId), m_mapPeers.end());
}

long CDialOrder::pendingDials() const {
    return std::count_if(m_mapPeers.begin(), m_mapPeers.end(), [this](const auto& peer) {
        return peer.second.thisNodeDials() && peer.second.firstAddressFrom > m_now;
    });
}

CDialOrder::Reach CDialOrder::reach(const std::string& peerId) const {
    const auto peer = m_mapPeers.find(peerId);
    if (peer == m_mapPeers.end() || peer->second.allAddressesFrom <= m_now) {
        return Reach::AllAddresses;
    }
    return peer->second.firstAddressFrom <= m_now ? Reach::FirstAddress : Reach::None;
}
