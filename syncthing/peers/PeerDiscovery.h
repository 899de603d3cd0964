// This node and its peers on the message bus: the subscription to the broadcast
// channel, this node's broadcast (device id, addresses, name, start time), the peers'
// broadcasts taken into the peer table, and which peers Syncthing reports connected.
//
// Junk and oversize messages are dropped as they arrive, so a flood of them can never
// crowd a peer's broadcast out of the queue.
#pragma once

#include "platform/MsgBus.h"
#include "rest/SyncthingStatusDto.h"
#include "syncthing/peers/KnownBroadcasts.h"
#include "syncthing/peers/PeerAnnouncement.h"
#include "syncthing/peers/PeerTable.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CPeerDiscovery {
public:
    using Clock = std::chrono::steady_clock;
    // A peer's broadcast was heard; `nodeName` is "" when it names no node.
    using HeardNode = std::function<void(const std::string& nodeName, Clock::time_point now)>;

    CPeerDiscovery(int appId, std::size_t maxPeers, std::function<Clock::time_point()> clock);

    bool subscribe();
    // Called for every peer broadcast taken.
    void onHeard(HeardNode heard) { m_heard = std::move(heard); }

    // This node's broadcast from now on.
    void announce(const SPeerAnnouncement& own);
    void broadcast();
    // Broadcasts again when the last broadcast is `period` old, once broadcasts have
    // begun: while a cycle waits on Syncthing, the peers must go on hearing this node.
    void keepBroadcasting(std::chrono::milliseconds period);
    const std::string& broadcastMsg() const { return m_strBroadcastMsg; }

    // Takes the broadcasts waiting now; true when one changed the peer table.
    bool takeAnnouncements();
    // Waits up to `wait` for a broadcast that is news (not a repeat of one already taken)
    // and takes the waiting ones; true when one changed the table.
    bool awaitAnnouncement(std::chrono::milliseconds wait);
    // The peer table's expiry (CPeerTable::expireSilent); an expired peer's broadcast is
    // news again.
    bool expireSilent(std::vector<std::string>& expired);

    // Syncthing's connections, keyed by device id: the connected ones are noted.
    void noteConnections(const std::map<std::string, CConnectionDTO>& connections);
    // Peers connected at the last look at Syncthing's connections.
    int64_t connectedPeers() const { return m_nConnectedPeers; }

    CPeerTable& peers() { return m_objPeers; }
    const CPeerTable& peers() const { return m_objPeers; }

private:
    // The broadcasts waiting now, within the take the caller started.
    bool drain();
    bool take(const qor_net::CMbMessage& msg);

    int m_nAppId;
    std::function<Clock::time_point()> m_clock;
    HeardNode m_heard;
    qor_net::CMbCommunicator m_objComm;
    CPeerTable m_objPeers;
    std::shared_ptr<CKnownBroadcasts> m_ptrKnown = std::make_shared<CKnownBroadcasts>();
    std::string m_strOwnId;
    std::string m_strBroadcastMsg;
    Clock::time_point m_lastBroadcast;
    int64_t m_nConnectedPeers = 0;
};
