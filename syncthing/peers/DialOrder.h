// Which side of a pair of nodes dials, to which of the other's addresses, and when the
// device list must go to Syncthing for it.
//
// Syncthing 1.19 exchanges the Hello messages of its new connections one at a time,
// each with a 20 s deadline: nodes that wait on each other's Hello in a ring hold each
// other up until it passes. No ring forms while only the side with the higher device id
// dials, one peer at a time, at the peer's first announced address; the lower side keeps
// the higher one listen-only until then. docs/design.md ("The peers and the dial order")
// gives the whole reasoning and the measured times.
//
// A peer that comes back (its Syncthing restarted, or it is heard again soon after it
// was dropped) must be dialled at once. Syncthing dials each address of a device at
// most once per redial interval (5 s), and the dial it made before the peer listened
// again holds the next one back: so at each comeback the peer's addresses go to
// Syncthing in their other spelling ("tcp4://" or "tcp6://" for "tcp://", the same
// address to the dialer), which Syncthing has not dialled, and it dials at once.
//
// Times come in as arguments (advance()), so a test can drive minutes of them at once.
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
    void forget(const std::string& peerId);
    // Syncthing reports a connection to the peer.
    void connected(const std::string& peerId);
    // A first dial is under way at `now`: the caller tells connected() what Syncthing
    // reports.
    bool dialUnderWay(Clock::time_point now) const;
    // Every peer has all its addresses: no dial or widening can fall due any more, only
    // a new peer starts the order again.
    bool settled() const;
    // Which of the peer's addresses this node's Syncthing may dial now.
    Reach reach(const std::string& peerId) const;
    // The device list goes to Syncthing now: it carries every widening due.
    void release();
    // The peer's addresses go to Syncthing with the scheme that names their family.
    bool familyScheme(const std::string& peerId) const;

private:
    struct SSchedule {
        bool thisNodeDials = false;
        Clock::time_point added;
        std::optional<Clock::time_point> dialStart;
        bool connected = false;
        bool widened = false;  // Syncthing has (or is about to get) all its addresses
        bool familyScheme = false;
    };
    struct SForgotten {
        bool familyScheme;
        Clock::time_point at;
    };

    bool startNextDial();
    Clock::time_point widensAt(const SSchedule& schedule) const;
    bool wideningWaits() const;
    bool comebackScheme(const std::string& peerId) const;

    Clock::time_point m_now;
    // The last time a dial of this node connected, or a peer fell due for one.
    Clock::time_point m_lastProgress;
    std::optional<Clock::time_point> m_lastRelease;
    std::map<std::string, SSchedule> m_mapPeers;
    // The peers that left lately, with the spelling Syncthing last had for them.
    std::map<std::string, SForgotten> m_mapForgotten;
};
