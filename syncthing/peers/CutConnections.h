// A connection that runs over a network this node has lost (its link went down) stays
// open in Syncthing until its receive timeout, 300 s, and nothing flows to that peer
// meanwhile, although the other network still joins the two nodes. Whenever the health
// checks have read the connections, one whose remote address this node has no route to
// any more is ended by pausing the peer and resuming it at once. Syncthing then dials the
// peer's other addresses, and the peer, which may not see the cut, takes the new
// connection in place of its dead one (Syncthing replaces a connection older than
// 10 s). A network broken between two links that stay up is not seen here.
#pragma once

#include "rest/SyncthingApi.h"
#include "rest/SyncthingCall.h"
#include "rest/SyncthingStatusDto.h"

#include <functional>
#include <map>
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

    CCutConnections(SSyncthingApi syncthing, RouteProbe probe);

    // With the connections as Syncthing gave them, keyed by device id.
    void check(const std::map<std::string, CConnectionDTO>& connections);

private:
    void reconnect(const std::string& deviceId, const std::string& address);
    void resumePaused();
    // A pause or resume of one device.
    using DeviceRequest = std::shared_ptr<CRestResponse> (CSynctingRestOp::*)(
        const std::string& apiKey, const std::string& deviceId);
    CallOutcome call(const char* what, const std::string& deviceId, DeviceRequest request);

    SSyncthingApi m_stSyncthing;
    RouteProbe m_probe;
    std::map<std::string, int> m_mapWaits;  // device id -> checks before it may be reconnected
    std::set<std::string> m_setPaused;      // paused here and not yet resumed
};

// Whether the kernel has a route to the address: a UDP socket connected to it, which
// sends nothing. An address that is not an IP literal with a port counts as routed.
bool hasRouteTo(const std::string& address);
