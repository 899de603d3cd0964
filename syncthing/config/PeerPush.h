// The peers and what Syncthing knows of them, kept in step: the broadcasts taken from
// the bus (CPeerDiscovery), the device and folder lists pushed when the peer table
// changes and the DELETEs of the peers that left (CConfigPush).
//
// The peer table's one-shot flags are taken here and nowhere else, in one order: a
// receive step takes the dial order's due changes and the waiting broadcasts, answers
// new pairs with this node's broadcast, and then says whether a push is due; between
// cycles only an urgent change (a new peer, a dial due) is pushed at once. A cycle's
// pushes and deletions stay within its budget; what does not fit carries over.
// Times come from the clock given, so a test drives minutes of them at once.
#pragma once

#include "rest/SyncthingApi.h"
#include "syncthing/config/ConfigPush.h"
#include "syncthing/peers/PeerDiscovery.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

class CPeerPush {
public:
    using Clock = std::chrono::steady_clock;
    // Work of a cycle's receive step beyond this carries over to the next cycles.
    static constexpr std::chrono::milliseconds kCycleBudget{500};

    // What a step knows of this cycle beyond the peers.
    struct SStep {
        const SSyncthingApi& config;  // changes
        const SSyncthingApi& poll;    // reads, short time limit
        const std::string& ownId;
        const std::map<std::string, std::string>& folders;  // folder id to directory
        bool holdPushes;  // a folder is being rebuilt: changes wait
        std::function<void(const std::string& deviceId)> peerLeft;
        std::function<void()> pushed;  // Syncthing took the lists
    };

    CPeerPush(int appId, std::size_t maxPeers, std::function<Clock::time_point()> clock);

    CPeerDiscovery& discovery() { return m_objDiscovery; }
    const CPeerDiscovery& discovery() const { return m_objDiscovery; }
    const CPeerTable& peers() const { return m_objDiscovery.peers(); }

    // A change of the lists is due from elsewhere (a folder that caught up).
    void request() { m_objPush.request(); }
    bool pending() const { return m_objPush.pending(); }
    // Syncthing's server started: it took no folder list yet.
    void serverStarted() { m_objPush.serverStarted(); }

    // The cycle's receive step: every change heard goes to Syncthing in one push, and the
    // peers that fell silent leave it, as the budget allows.
    void onCycle(const SStep& step);
    // A step between cycles; `heardChange`: a broadcast taken before it changed the table.
    void betweenCycles(bool heardChange, const SStep& step);
    // One attempt at the lists, unless pushes are held.
    void push(const SStep& step);
    // How long a wait between cycles may last before the next step: short while a dial
    // is under way or due, long once every peer has all its addresses.
    std::chrono::milliseconds waitStep() const;

private:
    bool receive(bool heardChange, const SStep& step);
    void readConnectedPeers(const SSyncthingApi& poll);
    bool expireSilentPeers(const SStep& step);
    void deletePendingDevices(const SStep& step);
    bool withinCycleBudget() const { return m_clock() - m_cycleStart < kCycleBudget; }

    std::function<Clock::time_point()> m_clock;
    CPeerDiscovery m_objDiscovery;
    CConfigPush m_objPush;
    Clock::time_point m_cycleStart;  // of the current receive step
};
