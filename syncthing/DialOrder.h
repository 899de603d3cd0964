// Which side of a new pair of nodes dials first. Two Syncthings that learn of each
// other in the same instant dial each other at once, and Syncthing 1.19 then loses
// the pair's Hello exchange until its 20 s timeout. So of a new pair, the node with
// the higher device id adds the other at once and dials; the node with the lower id
// adds the higher one once its Syncthing has refused that one's dial (as from an
// unknown device: the dial is over) and dials alone. A higher peer whose dial never
// comes (a node that adds its peers late itself) is added after a few cycles.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

class CDialOrder {
public:
    // At most `maxHeardOnce` peers wait for their second cycle at a time.
    explicit CDialOrder(std::size_t maxHeardOnce);

    // Starts a receive step: peers waiting that fell silent are forgotten.
    void startCycle();
    // The devices whose connection this node's Syncthing refused as unknown.
    void setRefused(std::set<std::string> deviceIds) { m_setRefused = std::move(deviceIds); }
    // Whether a peer not yet in the table may be added now: a lower one at once, a
    // higher one once refused or after its wait (and not while too many others wait).
    bool mayAdd(const std::string& ownId, const std::string& peerId);
    // The peer joined the table or left it: its wait, if any, is over.
    void forget(const std::string& peerId) { m_mapFirstHeard.erase(peerId); }

    std::size_t waiting() const { return m_mapFirstHeard.size(); }

private:
    std::size_t m_nMaxHeardOnce;
    long m_nCycle = 0;
    std::map<std::string, long> m_mapFirstHeard;  // peer id -> cycle of its first broadcast
    std::set<std::string> m_setRefused;
};
