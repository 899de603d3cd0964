#include "syncthing/DialOrder.h"

#include <iterator>

namespace {

// A higher peer whose dial has not come by then is added all the same.
const long kWaitCycles = 3;
// A peer heard and then silent this long is no longer waiting to be added.
const long kForgetAfterCycles = 5;

}  // namespace

CDialOrder::CDialOrder(std::size_t maxHeardOnce) : m_nMaxHeardOnce(maxHeardOnce) {}

void CDialOrder::startCycle() {
    ++m_nCycle;
    for (auto peer = m_mapFirstHeard.begin(); peer != m_mapFirstHeard.end();) {
        peer = m_nCycle - peer->second > kForgetAfterCycles ? m_mapFirstHeard.erase(peer)
                                                            : std::next(peer);
    }
}

bool CDialOrder::mayAdd(const std::string& ownId, const std::string& peerId) {
    if (peerId < ownId || m_setRefused.count(peerId) != 0) return true;
    const auto heard = m_mapFirstHeard.find(peerId);
    if (heard != m_mapFirstHeard.end()) return m_nCycle - heard->second >= kWaitCycles;
    if (m_mapFirstHeard.size() < m_nMaxHeardOnce) m_mapFirstHeard.emplace(peerId, m_nCycle);
    return false;
}
