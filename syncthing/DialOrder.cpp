#include "syncthing/DialOrder.h"

#include <algorithm>

namespace {

// The higher side dials in the cycle after both sides have heard each other.
const long kDialerWaitCycles = 1;
// Long enough for a dial and its Hello exchange; shorter than the lower side's wait,
// so that a dial to the other addresses still comes from the higher side.
const long kFirstAddressCycles = 3;
// Longer than Syncthing's redial interval (5 s): a peer that could dial has done so.
const long kListenerWaitCycles = 6;

}  // namespace

const char* const CDialOrder::kListenOnlyAddress = "tcp://0.0.0.0:0";

bool CDialOrder::startCycle() {
    ++m_nCycle;
    return std::any_of(m_mapPeers.begin(), m_mapPeers.end(), [this](const auto& peer) {
        return peer.second.firstAddressFrom == m_nCycle || peer.second.allAddressesFrom == m_nCycle;
    });
}

void CDialOrder::added(const std::string& ownId, const std::string& peerId) {
    SSchedule schedule;
    if (peerId < ownId) {
        schedule.firstAddressFrom = m_nCycle + kDialerWaitCycles;
        schedule.allAddressesFrom = schedule.firstAddressFrom + kFirstAddressCycles;
    } else {
        schedule.firstAddressFrom = m_nCycle + kListenerWaitCycles;
        schedule.allAddressesFrom = schedule.firstAddressFrom;
    }
    m_mapPeers[peerId] = schedule;
}

CDialOrder::Reach CDialOrder::reach(const std::string& peerId) const {
    const auto peer = m_mapPeers.find(peerId);
    if (peer == m_mapPeers.end() || peer->second.allAddressesFrom <= m_nCycle) {
        return Reach::AllAddresses;
    }
    return peer->second.firstAddressFrom <= m_nCycle ? Reach::FirstAddress : Reach::None;
}
