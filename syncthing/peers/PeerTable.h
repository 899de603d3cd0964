// The peers heard on the bus: when each one was last heard and its latest announcement, the removals Syncthing still has to make, the peer limit, and which
// side of a new pair dials first, and where (CDialOrder).
//
// A peer's every broadcast renews its lifetime; a peer silent for longer than
// kSilenceLimit leaves the table and its removal waits in order until the manager has
// made it.
// Times come in as arguments, so a test can drive minutes of them at once.
#pragma once

#include "syncthing/peers/DialOrder.h"
#include "syncthing/peers/PeerAnnouncement.h"
#include "syncthing/peers/PeerNames.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CPeerTable {
public:
    using Clock = std::chrono::steady_clock;
    // A peer broadcasts once a cycle (1 s). Its lifetime is five cycles and half a cycle
    // more, measured from its last broadcast taken: the limit falls midway between two
    // of its broadcasts whatever the phase of this node's cycles, so an expiry never
    // races the broadcast that would have kept the peer (broadcasts arrive on whole
    // seconds, and a peer cut for 3 s is silent 4 or 5 of them).
    static constexpr std::chrono::milliseconds kSilenceLimit{5500};
    // Removals wait at most this many cycles for peers that fall silent with them.
    static constexpr int kRemovalHoldCycles = 2;
    // A flood of ids over the peer limit is logged at most this often.
    static constexpr std::chrono::minutes kIgnoredLogInterval{1};

    explicit CPeerTable(std::size_t maxPeers);

    // Starts a take of the broadcasts waiting (in a cycle or between cycles): a peer
    // added from now on logs its addition with each of its broadcasts in this take.
    void startTake() { m_setAddedThisTake.clear(); }
    // Moves the dial order on to `now`. True when a peer's reach changed: its addresses
    // are due.
    bool advance(Clock::time_point now);
    // Takes one announcement of another device. True when the table changed: the peer
    // is new, announces other addresses or another name, or restarted its Syncthing.
    bool take(const SPeerAnnouncement& announcement, const std::string& ownDeviceId,
              Clock::time_point now);
    // True once after peers joined or restarted: they are new pairs, to be answered
    // with this node's broadcast at once so the dialling side can dial soon.
    bool takeNewPairs() { return std::exchange(m_bNewPairs, false); }
    // True once after a change that must reach Syncthing before the next cycle: a peer
    // joined, or a dial fell due. Other changes may wait for it.
    bool takeUrgent() { return std::exchange(m_bUrgent, false); }
    // Once a cycle: a peer silent for longer than kSilenceLimit at `now` leaves the
    // table and `expired` gets its id. Peers that stop together fall silent over a cycle or two:
    // their removals go to Syncthing together, in the first cycle in which no more
    // peers fell silent (or after kRemovalHoldCycles). True when they are due.
    bool expireSilent(Clock::time_point now, std::vector<std::string>& expired);

    bool removalDue() const { return !m_dequePendingRemovals.empty() && m_nRemovalHeld == 0; }
    const std::string& nextRemoval() const { return m_dequePendingRemovals.front(); }
    void removalDone() { m_dequePendingRemovals.pop_front(); }

    // Every peer in the table and when its latest broadcast was taken.
    const std::map<std::string, Clock::time_point>& lastHeard() const { return m_mapPeerDevices; }
    const std::map<std::string, SPeerAnnouncement>& announcements() const {
        return m_mapPeerAnnouncements;
    }
    // Which of the peer's addresses this node's Syncthing may dial now (CDialOrder).
    CDialOrder::Reach reach(const std::string& id) const { return m_objDialOrder.reach(id); }
    // Whether the peer's addresses go with the scheme naming their family (CDialOrder).
    bool familyScheme(const std::string& id) const { return m_objDialOrder.familyScheme(id); }
    // Syncthing's connections, for the dial order's one first dial at a time.
    void connected(const std::string& id) { m_objDialOrder.connected(id); }
    bool dialUnderWay(Clock::time_point now) const { return m_objDialOrder.dialUnderWay(now); }
    bool dialsSettled() const { return m_objDialOrder.settled(); }
    // The device list goes to Syncthing: every widening due and every removal go with it.
    void pushing() {
        m_objDialOrder.release();
        m_nRemovalHeld = 0;
    }
    const std::deque<std::string>& pendingRemovals() const { return m_dequePendingRemovals; }
    // Device id to node name ("" when the peer did not announce one).
    PeerNames names() const;
    uint64_t ignoredIds() const { return m_nIgnoredPeerIds; }

private:
    bool admit(const std::string& id, const std::string& ownDeviceId, Clock::time_point now);
    void noteIgnoredPeer(Clock::time_point now);
    void startPair(const std::string& ownDeviceId, const std::string& id);

    std::size_t m_nMaxPeers;
    CDialOrder m_objDialOrder;
    std::map<std::string, Clock::time_point> m_mapPeerDevices;  // id -> last heard
    std::map<std::string, SPeerAnnouncement> m_mapPeerAnnouncements;
    std::deque<std::string> m_dequePendingRemovals;  // DELETEs still to make, in order
    std::set<std::string> m_setAddedThisTake;        // each of their broadcasts logs the add
    int m_nRemovalHeld = 0;                          // cycles the removals waited for more
    uint64_t m_nIgnoredPeerIds = 0;
    Clock::time_point m_lastIgnoredLog;
    bool m_bIgnoredLogged = false;
    bool m_bNewPairs = false;
    bool m_bUrgent = false;
};
