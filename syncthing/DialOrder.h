// Which side of a pair of nodes dials, and to which of the other's addresses.
//
// Syncthing 1.19 exchanges the Hello messages of its new connections one at a time,
// each with a 20 s deadline: when two Syncthings dial each other in the same instant,
// each waits for the other's Hello on the connection the other handles second, and the
// pair connects only after the deadline. And a Syncthing given several addresses of a
// peer dials them all at once, keeps the first connection and closes the others while
// the peer is still exchanging Hello messages on them.
//
// And since a Syncthing 1.19 waits for the peer's Hello on each new connection in
// turn, new connections among three or more nodes at once can wait on each other in
// a ring until that deadline.
//
// So both sides of a pair add each other as soon as they hear each other, and each
// answers a new peer with its own broadcast at once; but at first only the side with
// the higher device id dials: shortly after its answer (by then the other side has
// heard it and added it), and to the other's first announced address only, for a few
// seconds; then to all of them. The lower side keeps the higher one listen-only (an
// address no dial leaves the host for) for longer than Syncthing's redial interval, so
// that it dials only a peer that could not dial it.
//
// A node has one first dial under way at a time: the next one starts when Syncthing
// reports the last one connected (connected()), or after a short while without. In a
// ring of Syncthings waiting on each other, the node with the highest id would be the
// dialling side of both its connections in the ring, so no ring forms.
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

    // What moving the clock on changed: nothing, a peer's reach widened to all its
    // addresses, or a peer's first dial started. Any change makes its addresses due;
    // a dial cannot wait for the next cycle.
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

private:
    struct SSchedule {
        bool thisNodeDials = false;
        // The dialling side: its first dial may start. The other: its real addresses.
        Clock::time_point dueFrom;
        std::optional<Clock::time_point> dialStart;
        bool connected = false;
    };

    bool startNextDial();

    Clock::time_point m_now;
    std::map<std::string, SSchedule> m_mapPeers;
};
