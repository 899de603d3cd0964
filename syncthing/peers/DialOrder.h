// Which side of a pair of nodes dials, to which of the other's addresses, and when the
// device list must go to Syncthing for it.
//
// Syncthing 1.19 exchanges the Hello messages of its new connections one at a time,
// each with a 20 s deadline, its own dials and the peers' alike. A node waiting for a
// peer's Hello while that peer waits for a third one, which waits for the first, holds
// up all three until the deadline: a ring. No ring forms while only the side with the
// higher device id dials and each node has one dial of its own under way at a time
// (the waits then run along ids that only rise, or only fall). And a Syncthing given
// several addresses of a peer dials them all at once, keeps the first connection and
// closes the others while the peer still exchanges Hello messages on them.
//
// So both sides of a pair add each other as soon as they hear each other; the higher
// side dials the other's first announced address, one peer at a time: the next when
// Syncthing reports the last connected, or after a slot without; a few seconds later
// that peer gets all its addresses. Peers still waiting for their turn when no dial
// has connected for a while (peers that never answer) get all their addresses without
// one. The lower side keeps the higher one listen-only (an address no dial leaves the
// host for): once connected, until Syncthing's redial interval has passed; otherwise
// until the higher side has surely had its turns, as a fallback.
//
// Each change of addresses is a push of the whole device list. A dial is pushed at
// once and carries every other change due by then; other changes wait for a dial, or
// go together at most once per batch interval.
//
// Times come in as arguments (advance()), so a test can drive minutes of them at once.
// docs/design.md ("The dial order") tells the measurements behind the times.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

class CDialOrder {
public:
    using Clock = std::chrono::steady_clock;

    // The address a listen-only peer gets: a dial to it fails at once on this host.
    static const char* const kListenOnlyAddress;

    enum class Reach {
        None,          // listen only
        FirstAddress,  // the peer's first announced address
        AllAddresses,
    };

    // What moving the clock on changed: nothing, peers' reach widened to all their
    // addresses, or a peer's first dial started. Either makes the addresses due; a dial
    // cannot wait for the next cycle.
    enum class Change { None, Widened, Dial };

    Change advance(Clock::time_point now);
    // A peer joined the table at the order's current time.
    void added(const std::string& ownId, const std::string& peerId);
    // A peer left the table.
    void forget(const std::string& peerId) { m_mapPeers.erase(peerId); }
    // Syncthing reports a connection to the peer.
    void connected(const std::string& peerId);
    // A first dial is under way at `now`: the caller tells connected() what Syncthing
    // reports.
    bool dialUnderWay(Clock::time_point now) const;
    // Which of the peer's addresses this node's Syncthing may dial now.
    Reach reach(const std::string& peerId) const;
    // The device list goes to Syncthing now: it carries every widening due.
    void release();

private:
    struct SSchedule {
        bool thisNodeDials = false;
        Clock::time_point added;
        std::optional<Clock::time_point> dialStart;
        bool connected = false;
        bool widened = false;  // Syncthing has (or is about to get) all its addresses
    };

    bool startNextDial();
    Clock::time_point widensAt(const SSchedule& schedule) const;
    bool wideningWaits() const;

    Clock::time_point m_now;
    // The last time a dial of this node connected, or a peer fell due for one.
    Clock::time_point m_lastProgress;
    std::optional<Clock::time_point> m_lastRelease;
    std::map<std::string, SSchedule> m_mapPeers;
};
