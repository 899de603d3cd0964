/*
 * Carries announcements between the bus and the peer table. The subscription installs two
 * callbacks that look at raw message bytes; a received message is then parsed again, checked
 * against this node's own id and handed to the table. The store of known broadcasts is shared with
 * the wake filter and follows the table: a peer's bytes are remembered while the table holds it
 * and forgotten on expiry. announce() has to run before broadcast(), which sends the text built
 * there.
 */
#include "syncthing/peers/PeerDiscovery.h"

#include "platform/Logging.h"

namespace {

// One take drains at most this many broadcasts; real platforms have a few dozen nodes.
const int kMaxDrainMessages = 2048;

}  // namespace

CPeerDiscovery::CPeerDiscovery(int appId, std::size_t maxPeers,
                               std::function<Clock::time_point()> clock)
    : m_nAppId(appId),
      m_clock(std::move(clock)),
      m_objComm(nullptr, nullptr),
      m_objPeers(maxPeers) {}

bool CPeerDiscovery::subscribe() {
    const int channel = qor_net::CH_WEB_FILE_SYNCTHING_BROADCAST;
    m_objComm.setMaxMsgSize(kMaxAnnouncementBytes);
    m_objComm.setAdmission([](const unsigned char* data, size_t size) {
        SPeerAnnouncement announcement;
        return parsePeerAnnouncement(data, size, announcement);
    });
    // The lambda holds its own shared_ptr, so the store lives as long as the filter does. Both
    // callbacks are set before addSub, so they are in place for the first message.
    m_objComm.setWakeFilter([known = m_ptrKnown](const unsigned char* data, size_t size) {
        return !known->known(data, size);
    });
    if (!m_objComm.addSub(m_nAppId, channel)) {
        QLOG_ERROR("订阅通道:%d[CH_WEB_FILE_SYNCTHING_BROADCAST]失败", channel);
        return false;
    }
    QLOG_INFO("订阅通道:%d[CH_WEB_FILE_SYNCTHING_BROADCAST]成功", channel);
    return true;
}

void CPeerDiscovery::announce(const SPeerAnnouncement& own) {
    m_strOwnId = own.deviceId;
    m_strBroadcastMsg = buildPeerAnnouncement(own);
    m_ptrKnown->remember(m_strOwnId, m_strBroadcastMsg);  // the bus may bring it back
}

void CPeerDiscovery::broadcast() {
    // Stamped before the send, so a failed broadcast also waits a full period in
    // keepBroadcasting().
    m_lastBroadcast = m_clock();
    qor_net::CMbMessage msg;
    msg.setData(m_strBroadcastMsg.data(), m_strBroadcastMsg.size());
    msg.setSubject(m_nAppId, qor_net::CH_WEB_FILE_SYNCTHING_BROADCAST);
    if (!m_objComm.sendMsgToDomain(msg, -1)) QLOG_ERROR("cannot send broadcast msg");
}

// Only once the cycles' broadcasts have begun: the first one waits for this node's
// addresses.
void CPeerDiscovery::keepBroadcasting(std::chrono::milliseconds period) {
    if (m_lastBroadcast == Clock::time_point{}) return;
    if (m_clock() - m_lastBroadcast >= period) broadcast();
}

bool CPeerDiscovery::takeAnnouncements() {
    m_objPeers.startTake();
    return drain();
}

bool CPeerDiscovery::drain() {
    bool changed = false;
    qor_net::CMbMessage msg;
    // The count is tested first: at the limit no further message is received and then lost.
    for (int taken = 0; taken < kMaxDrainMessages && m_objComm.recvMsg(msg, 0); ++taken) {
        changed |= take(msg);
    }
    return changed;
}

bool CPeerDiscovery::awaitAnnouncement(std::chrono::milliseconds wait) {
    qor_net::CMbMessage msg;
    if (!m_objComm.recvMsg(msg, static_cast<int>(wait.count()))) return false;
    m_objPeers.startTake();
    const bool changed = take(msg);
    // drain() stands first because `changed || drain()` would leave the queue waiting whenever the
    // first message changed the table.
    return drain() || changed;
}

bool CPeerDiscovery::expireSilent(std::vector<std::string>& expired) {
    // The caller's vector may already hold ids: with 2 on entry and 3 appended, only indexes 2 to
    // 4 are forgotten.
    const size_t before = expired.size();
    const bool removalsDue = m_objPeers.expireSilent(m_clock(), expired);
    for (size_t i = before; i < expired.size(); ++i) m_ptrKnown->forget(expired[i]);
    return removalsDue;
}

bool CPeerDiscovery::take(const qor_net::CMbMessage& msg) {
    SPeerAnnouncement announcement;
    if (!parsePeerAnnouncement(msg.getDataPtr(), msg.getDataSize(), announcement)) return false;
    if (announcement.deviceId == m_strOwnId) return false;
    const Clock::time_point now = m_clock();
    // Runs before the table decides, so a peer refused by the peer limit is reported too.
    if (m_heard) m_heard(announcement.nodeName, now);
    const bool changed = m_objPeers.take(announcement, m_strOwnId, now);
    // A refused peer is not remembered, which keeps its broadcasts news.
    if (m_objPeers.lastHeard().count(announcement.deviceId) != 0) {
        const auto* bytes = reinterpret_cast<const char*>(msg.getDataPtr());
        m_ptrKnown->remember(announcement.deviceId, std::string(bytes, msg.getDataSize()));
    }
    return changed;
}

void CPeerDiscovery::noteConnections(const std::map<std::string, CConnectionDTO>& connections) {
    m_nConnectedPeers = 0;
    for (const auto& connection : connections) {
        // A connection without the field counts as not connected.
        if (!connection.second.connected.value_or(false)) continue;
        m_objPeers.connected(connection.first);
        ++m_nConnectedPeers;
    }
}
