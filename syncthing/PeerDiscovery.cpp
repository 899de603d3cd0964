// Peers: this node's broadcast, the peers' broadcasts, their lifetimes and removal.
#include "SyncthingMngThread.h"

#include "platform/Logging.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingStatusDto.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/MngThreadCommon.h"
#include "syncthing/PeerAddresses.h"

#include <algorithm>
#include <set>

using namespace mng_thread;

namespace {

const int kPeerLifetime = 5;
// Work of a receive step beyond this carries over to the next cycles.
const std::chrono::milliseconds kCycleBudget{500};
// One cycle takes at most this many broadcasts; real platforms have a few dozen nodes.
const int kMaxDrainMessages = 2048;
const std::chrono::minutes kIgnoredPeerLogInterval{1};

}  // namespace

// Junk and oversize messages are dropped as they arrive, so a flood of them can never
// crowd a peer's announcement out of the queue.
bool SyncthingMngThread::subscribeBroadcast() {
    const int channel = qor_net::CH_WEB_FILE_SYNCTHING_BROADCAST;
    m_objComm.setMaxMsgSize(kMaxAnnouncementBytes);
    m_objComm.setAdmission([](const unsigned char* data, size_t size) {
        SPeerAnnouncement announcement;
        return parsePeerAnnouncement(data, size, announcement);
    });
    if (!m_objComm.addSub(m_stAppRunInfo.appId, channel)) {
        QLOG_ERROR("订阅通道:%d[CH_WEB_FILE_SYNCTHING_BROADCAST]失败", channel);
        return false;
    }
    QLOG_INFO("订阅通道:%d[CH_WEB_FILE_SYNCTHING_BROADCAST]成功", channel);
    return true;
}

void SyncthingMngThread::rebuildBroadcastMsg() {
    m_strBroadcastMsg = buildPeerAnnouncement(
        m_strDeviceId, peer_addresses::listenerUrls(m_vecNodeAddresses, m_nListenPort),
        m_strNodeName);
}

void SyncthingMngThread::broadcast() {
    qor_net::CMbMessage msg;
    msg.setData(m_strBroadcastMsg.data(), m_strBroadcastMsg.size());
    msg.setSubject(m_stAppRunInfo.appId, qor_net::CH_WEB_FILE_SYNCTHING_BROADCAST);
    if (!m_objComm.sendMsgToDomain(msg, -1)) QLOG_ERROR("cannot send broadcast msg");
}

// A change of the peer table is pushed in this cycle when the cycle's budget allows,
// otherwise in the next ones; removals due together get one push.
void SyncthingMngThread::recvBroadcastAndReConf() {
    m_cycleStart = Clock::now();
    m_objDialOrder.startCycle();
    if (m_objDialOrder.waiting() > 0) m_objDialOrder.setRefused(refusedDevices());
    const bool heardChange = takeAnnouncements();
    const bool expired = expireSilentPeers();
    if (heardChange || expired) {
        m_bPushPending = true;
        m_nPushRetryCnt = 0;
    }
    if (m_bOptionsPending) applyClosedNetworkOptions();
    if (m_bPushPending && !m_bOptionsPending && withinCycleBudget()) genSyncthingCfg();
    deletePendingDevices();
}

bool SyncthingMngThread::takeAnnouncements() {
    bool changed = false;
    std::set<std::string> addedNow;
    qor_net::CMbMessage msg;
    for (int taken = 0; taken < kMaxDrainMessages && m_objComm.recvMsg(msg, 0); ++taken) {
        SPeerAnnouncement announcement;
        if (!parsePeerAnnouncement(msg.getDataPtr(), msg.getDataSize(), announcement)) continue;
        if (announcement.deviceId == m_strDeviceId) continue;
        m_ptrExpectedNodes->heard(announcement.nodeName, Clock::now());
        changed |= takeAnnouncement(announcement, addedNow);
    }
    return changed;
}

// True when the peer is new or announces other addresses or another name. Every
// message of a peer new in this drain logs its addition.
bool SyncthingMngThread::takeAnnouncement(const SPeerAnnouncement& announcement,
                                          std::set<std::string>& addedNow) {
    const std::string& id = announcement.deviceId;
    const bool known = m_mapPeerDevices.count(id) != 0;
    if (!known && m_mapPeerDevices.size() >= static_cast<size_t>(m_stSettings.maxPeers)) {
        noteIgnoredPeer();
        return false;
    }
    if (!known) {
        if (!m_objDialOrder.mayAdd(m_strDeviceId, id)) return false;
        m_objDialOrder.forget(id);
        addedNow.insert(id);
    }
    if (addedNow.count(id) != 0) QLOG_INFO("device id:[%s] added!", id.c_str());
    m_mapPeerDevices[id] = kPeerLifetime;
    auto pending = std::find(m_dequePendingRemovals.begin(), m_dequePendingRemovals.end(), id);
    if (pending != m_dequePendingRemovals.end()) m_dequePendingRemovals.erase(pending);

    SPeerAnnouncement& latest = m_mapPeerAnnouncements[id];
    const bool changed = !known || latest.addresses != announcement.addresses ||
                         latest.nodeName != announcement.nodeName;
    latest = announcement;
    return changed;
}

// Nothing when Syncthing does not answer: the waiting peers then wait their time.
std::set<std::string> SyncthingMngThread::refusedDevices() {
    std::set<std::string> ids;
    try {
        const auto pending = readAnswer<std::map<std::string, CPendingDeviceDTO>>(
            *m_ptrPollRestOp->getPendingDevices(m_stSettings.apiKey), *m_ptrObjMapper);
        if (pending) {
            for (const auto& device : *pending) ids.insert(device.first);
        }
    } catch (const std::exception&) {
    }
    return ids;
}

// A peer silent for its whole lifetime leaves the table at once; its DELETE waits in
// order for a cycle with time to spare.
bool SyncthingMngThread::expireSilentPeers() {
    bool changed = false;
    for (auto peer = m_mapPeerDevices.begin(); peer != m_mapPeerDevices.end();) {
        if (--peer->second > 0) {
            ++peer;
            continue;
        }
        QLOG_INFO("device id:[%s] removed!", peer->first.c_str());
        m_dequePendingRemovals.push_back(peer->first);
        m_mapPeerAnnouncements.erase(peer->first);
        m_ptrHealthMonitor->forgetPeer(peer->first);
        peer = m_mapPeerDevices.erase(peer);
        changed = true;
    }
    return changed;
}

// An exception (Syncthing unreachable) leaves the removal at the head for the next cycle.
void SyncthingMngThread::deletePendingDevices() {
    while (!m_dequePendingRemovals.empty() && withinCycleBudget()) {
        deleteDevice(m_dequePendingRemovals.front());
        m_dequePendingRemovals.pop_front();
    }
}

bool SyncthingMngThread::withinCycleBudget() const {
    return Clock::now() - m_cycleStart < kCycleBudget;
}

// Counted always, logged at most once a minute: a flood of ids must not fill the log.
void SyncthingMngThread::noteIgnoredPeer() {
    ++m_nIgnoredPeerIds;
    const Clock::time_point now = Clock::now();
    if (m_bIgnoredLogged && now - m_lastIgnoredLog < kIgnoredPeerLogInterval) return;
    QLOG_WARN("peer limit of %d reached: %llu announcements of further device ids ignored",
              m_stSettings.maxPeers, static_cast<unsigned long long>(m_nIgnoredPeerIds));
    m_bIgnoredLogged = true;
    m_lastIgnoredLog = now;
}

bool SyncthingMngThread::readSyncthingStatus() {
    std::optional<CSystemStatusDTO> answer;
    try {
        answer = readAnswer<CSystemStatusDTO>(
            *m_ptrPollRestOp->getSystemStatus(m_stSettings.apiKey), *m_ptrObjMapper);
    } catch (const std::exception&) {
        return false;  // the event poll of the same cycle reports why
    }
    if (!answer) return false;
    const CSystemStatusDTO& status = *answer;
    const std::string startTime = status.startTime.value_or(std::string());
    if (!m_strSyncthingStartTime.empty() && startTime != m_strSyncthingStartTime) {
        QLOG_WARN("syncthing srv restarted at %s, reading its events from the start",
                  qor_public::escapeForLog(startTime).c_str());
        m_nEventSince = 0;
    }
    m_strSyncthingStartTime = startTime;
    const unsigned short port = peer_addresses::tcpListenPort(status);
    if (port != 0 && port != m_nListenPort) {
        m_nListenPort = port;
        rebuildBroadcastMsg();
    }
    return true;
}
