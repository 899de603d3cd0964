#include "syncthing/peers/PeerTable.h"

#include "platform/Logging.h"

#include <algorithm>

namespace {

// A peer whose Syncthing started again has none of its peers configured until its
// vantrel adds them: the pair is new again, and the dial order runs again for it.
bool restartedSince(const SPeerAnnouncement& latest, const SPeerAnnouncement& announcement) {
    return !latest.started.empty() && !announcement.started.empty() &&
           latest.started != announcement.started;
}

}  // namespace

CPeerTable::CPeerTable(std::size_t maxPeers) : m_nMaxPeers(maxPeers) {}

bool CPeerTable::take(const SPeerAnnouncement& announcement, const std::string& ownDeviceId,
                      Clock::time_point now) {
    const std::string& id = announcement.deviceId;
    const bool known = m_mapPeerDevices.count(id) != 0;
    if (!known && !admit(id, ownDeviceId, now)) return false;
    if (m_setAddedThisTake.count(id) != 0) QLOG_INFO("device id:[%s] added!", id.c_str());
    m_mapPeerDevices[id] = now;
    auto pending = std::find(m_dequePendingRemovals.begin(), m_dequePendingRemovals.end(), id);
    if (pending != m_dequePendingRemovals.end()) m_dequePendingRemovals.erase(pending);

    SPeerAnnouncement& latest = m_mapPeerAnnouncements[id];
    const bool restarted = known && restartedSince(latest, announcement);
    if (restarted) {
        QLOG_INFO("device id:[%s] restarted its syncthing: dialled as a new peer", id.c_str());
        startPair(ownDeviceId, id);
    }
    const bool changed = !known || restarted || latest.addresses != announcement.addresses ||
                         latest.nodeName != announcement.nodeName;
    latest = announcement;
    return changed;
}

// A peer new to the table, within the peer limit.
bool CPeerTable::admit(const std::string& id, const std::string& ownDeviceId,
                       Clock::time_point now) {
    if (m_mapPeerDevices.size() >= m_nMaxPeers) {
        noteIgnoredPeer(now);
        return false;
    }
    startPair(ownDeviceId, id);
    m_setAddedThisTake.insert(id);
    return true;
}

// The dial order runs for the pair. Syncthing gets the peer before the next cycle
// (pushed listen-only at first, it must be there before the peer dials this node), and
// the peer gets this node's broadcast at once.
void CPeerTable::startPair(const std::string& ownDeviceId, const std::string& id) {
    m_objDialOrder.added(ownDeviceId, id);
    m_bUrgent = true;
    m_bNewPairs = true;
}

bool CPeerTable::advance(Clock::time_point now) {
    const CDialOrder::Change change = m_objDialOrder.advance(now);
    if (change == CDialOrder::Change::Dial) m_bUrgent = true;
    return change != CDialOrder::Change::None;
}

bool CPeerTable::expireSilent(Clock::time_point now, std::vector<std::string>& expired) {
    bool fellSilent = false;
    for (auto peer = m_mapPeerDevices.begin(); peer != m_mapPeerDevices.end();) {
        if (now - peer->second <= kSilenceLimit) {
            ++peer;
            continue;
        }
        QLOG_INFO("device id:[%s] removed!", peer->first.c_str());
        m_dequePendingRemovals.push_back(peer->first);
        m_mapPeerAnnouncements.erase(peer->first);
        m_objDialOrder.forget(peer->first);
        expired.push_back(peer->first);
        peer = m_mapPeerDevices.erase(peer);
        fellSilent = true;
    }
    if (fellSilent && m_nRemovalHeld < kRemovalHoldCycles) {
        ++m_nRemovalHeld;
        return false;
    }
    const bool due = fellSilent || m_nRemovalHeld > 0;
    m_nRemovalHeld = 0;
    return due;
}

PeerNames CPeerTable::names() const {
    PeerNames names;
    for (const auto& peer : m_mapPeerDevices) {
        const auto announcement = m_mapPeerAnnouncements.find(peer.first);
        names[peer.first] =
            announcement == m_mapPeerAnnouncements.end() ? "" : announcement->second.nodeName;
    }
    return names;
}

// Counted always, logged at most once a minute: a flood of ids must not fill the log.
void CPeerTable::noteIgnoredPeer(Clock::time_point now) {
    ++m_nIgnoredPeerIds;
    if (m_bIgnoredLogged && now - m_lastIgnoredLog < kIgnoredLogInterval) return;
    QLOG_WARN("peer limit of %d reached: %llu announcements of further device ids ignored",
              static_cast<int>(m_nMaxPeers), static_cast<unsigned long long>(m_nIgnoredPeerIds));
    m_bIgnoredLogged = true;
    m_lastIgnoredLog = now;
}
