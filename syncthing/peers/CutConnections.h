// A connection that runs over a network this node has lost (its link went down) stays
// open in Syncthing until its receive timeout, 300 s, and nothing flows to that peer
// meanwhile, although the other network still joins the two nodes. Whenever the health
// checks have read the connections, one whose remote address this node has no route to
// any more is ended by pausing the peer and resuming it (see below for when). Syncthing
// then dials the peer's other addresses, and the peer, which may not see the cut, takes the new
// connection in place of its dead one (Syncthing replaces a connection older than
// 10 s). A network broken between two links that stay up is not seen here.
//
// A network cut on every node is seen by both ends of each connection in the same
// second (the nodes' cycles run together). Were both to pause and resume, both would
// dial at once and their Hellos cross, each dropping the other's new connection, and
// the pair stayed apart for about 20 s. So of each pair the end that dials (the one
// with the higher device id, as in the dial order) reconnects at once; the other waits
// kYieldChecks checks for the new connection, which replaces its dead one, and
// reconnects itself only when none came.
//
// And this node reconnects its cut peers one after another, the highest device id
// first. Syncthing 1.19 exchanges the Hello messages of its new connections one at a
// time, so nodes that each dial several peers at once can wait on each other's Hellos
// in a ring until the 20 s deadline passes, and every other new connection of theirs
// waits behind (seen: every pair of five nodes apart for 20 to 30 s); highest first, so
// that nodes reconnecting together dial different peers first, not all the lowest one.
// The next peer is reconnected once the last one is connected over a routed address,
// or kDialWait after its resume; between cycles the caller reads the connections
// every kDialStep while dialing() and hands them to dialsUnderWay().
//
// A paused peer is resumed only once Syncthing no longer reports its connection (read
// at once after the pause, then at every step), or kCloseWait after the pause. Syncthing
// wakes its dialer when a connection's stream closes but drops the connection from the
// list the dialer looks at a moment later: a resume, or that wake-up, that came in
// between found the peer still connected, dialled nothing, and the peer waited for the
// dialer's next round (seen: 2 and 5 s).
#pragma once

#include "rest/SyncthingApi.h"
#include "rest/SyncthingCall.h"
#include "rest/SyncthingConnections.h"
#include "rest/SyncthingStatusDto.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

class CCutConnections {
public:
    // Whether this host has a route to a connection's remote address ("ip:port" or
    // "[ipv6]:port").
    using RouteProbe = std::function<bool(const std::string& address)>;
    // A peer is reconnected at most once in this many checks: while no network reaches
    // it, its new connection cannot come anyway.
    static constexpr int kRetryChecks = 2;
    // Checks the end with the lower device id waits for the other end's new connection.
    static constexpr int kYieldChecks = 10;
    // This node's device id, once known.
    using OwnId = std::function<std::string()>;
    using Clock = std::chrono::steady_clock;
    // A reconnect not connected within this no longer holds up the next: a Hello
    // exchange on a loaded machine of fifty nodes took over a second.
    static constexpr std::chrono::seconds kDialWait{2};
    // How often the connections are read while a reconnect is under way: each read
    // costs Syncthing about 2 ms of CPU.
    static constexpr std::chrono::milliseconds kDialStep{100};
    // A paused peer whose connection Syncthing still reports this long after the pause
    // is resumed all the same: a peer left paused would never be synchronised with again.
    static constexpr std::chrono::seconds kCloseWait{1};
    using ConnectionMap = ::ConnectionMap;
    // Syncthing's connections read now; nothing when it did not answer.
    using ReadConnections = std::function<std::optional<ConnectionMap>()>;

    CCutConnections(SSyncthingApi syncthing, RouteProbe probe, OwnId ownId,
                    ReadConnections readConnections, std::function<Clock::time_point()> clock);
    // A peer still paused here is resumed.
    ~CCutConnections();
    CCutConnections(const CCutConnections&) = delete;
    CCutConnections& operator=(const CCutConnections&) = delete;

    // With the connections as Syncthing gave them, keyed by device id.
    void check(const ConnectionMap& connections);
    // Whether a connection of the last check has lost its route since: a local look, no
    // question to Syncthing, so that every cycle can ask and a cut is seen within one.
    bool routeLost() const;
    // Reconnects are under way or waiting their turn.
    bool dialing() const;
    // With the connections read between cycles: the next peer is reconnected once the
    // last is connected again, or its time is up.
    void dialsUnderWay(const ConnectionMap& connections);

private:
    void queue(const std::string& deviceId, const std::string& address);
    void finishLastDial(const ConnectionMap& connections);
    void startNextDial(const ConnectionMap& connections);
    bool lastDialDone(const ConnectionMap& connections) const;
    bool stillCut(const ConnectionMap& connections, const std::string& deviceId,
                  const std::string& address) const;
    void reconnect(const std::string& deviceId, const std::string& address);
    void resumeOnceClosed(const ConnectionMap& connections);
    void resumePaused();
    // A pause or resume of one device.
    using DeviceRequest = std::shared_ptr<CRestResponse> (CSynctingRestOp::*)(
        const std::string& apiKey, const std::string& deviceId);
    CallOutcome call(const char* what, const std::string& deviceId, DeviceRequest request);

    SSyncthingApi m_stSyncthing;
    RouteProbe m_probe;
    OwnId m_ownId;
    ReadConnections m_readConnections;
    std::function<Clock::time_point()> m_clock;
    std::map<std::string, std::string> m_mapRouted;  // device id -> address, routed at the check
    std::map<std::string, int> m_mapYielded;  // device id -> checks its cut was seen, waiting
    std::map<std::string, int> m_mapWaits;    // device id -> checks before it may be reconnected
    std::set<std::string> m_setPaused;        // paused here, its resume due
    std::deque<std::pair<std::string, std::string>> m_queue;  // device id, cut address
    struct SDial {
        std::string deviceId;
        Clock::time_point started;  // its pause, then its resume
        bool resumed;               // or not paused: nothing to resume
    };
    std::optional<SDial> m_lastDial;  // the reconnect under way
};

// Whether the kernel has a route to the address: a UDP socket connected to it, which
// sends nothing. An address that is not an IP literal with a port counts as routed.
bool hasRouteTo(const std::string& address);
