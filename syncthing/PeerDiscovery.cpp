// Peers: this node's broadcast, the peers' broadcasts, and the removal of silent ones.
#include "SyncthingMngThread.h"

#include "platform/Logging.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingStatusDto.h"
#include "syncthing/PeerAddresses.h"

#include <algorithm>

namespace {

// Work of a receive step beyond this carries over to the next cycles.
const std::chrono::milliseconds kCycleBudget{500};
// One step takes at most this many broadcasts; real platforms have a few dozen nodes.
const int kMaxDrainMessages = 2048;
// The longest wait for a message between cycles: due dials and a quit are seen
// within it.
const std::chrono::milliseconds kBetweenCyclesStep{50};
// The same while a first dial is under way: the next dial waits for Syncthing to report
// it connected, and a node that has just come up dials its peers one after another.
// Each step asks Syncthing for its connections, about 2 ms of its CPU: at 20 ms, fifty
// nodes starting together spent more than the machine's two cores on it.
const std::chrono::milliseconds kDialStep{100};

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
    SPeerAnnouncement own;
    own.deviceId = deviceId();
    own.addresses = peer_addresses::listenerUrls(m_vecNodeAddresses, listenPort());
    own.nodeName = m_strNodeName;
    own.started = m_objServerStatus.startTime();
    m_strBroadcastMsg = buildPeerAnnouncement(own);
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
    m_objPeers.startCycle();
    const bool heardChange = receiveStep(false);
    m_objPeers.takeUrgent();  // this cycle pushes every change
    const bool removalsDue = expireSilentPeers();
    if (heardChange || removalsDue) m_objPush.request();
    if (m_objPush.pending() && withinCycleBudget()) genSyncthingCfg();
    deletePendingDevices();
}

// Between cycles a peer's broadcast is taken as it arrives, and a pair's dial goes out
// when it falls due (within kBetweenCyclesStep), instead of at the next cycle.
bool SyncthingMngThread::waitForNextCycle(Clock::time_point nextStart) {
    for (;;) {
        if (quitting()) return false;
        const Clock::time_point now = Clock::now();
        if (now >= nextStart) return true;
        const auto step = m_objPeers.dialUnderWay(peerClock()) ? kDialStep : kBetweenCyclesStep;
        const auto wait = std::min<Clock::duration>(nextStart - now, step);
        qor_net::CMbMessage msg;
        const bool heard = m_objComm.recvMsg(
            msg, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        receiveBetweenCycles(heard && takeAnnouncement(msg));
    }
}

// An urgent change goes to Syncthing at once, others wait for the next cycle, which
// pushes them together. So does an urgent one when Syncthing left an attempt of the
// pending round unanswered: there is one attempt per cycle while it does not answer.
void SyncthingMngThread::receiveBetweenCycles(bool heardChange) {
    if (receiveStep(heardChange)) m_objPush.request();
    const bool urgent = m_objPeers.takeUrgent();
    if (urgent && m_objPush.pending() && m_objPush.failures() == 0) genSyncthingCfg();
}

// Takes the dial order's due changes and the waiting broadcasts. A new pair gets this
// node's broadcast at once: the dialling side may dial as soon as the other side has
// surely heard it. True when a push is due.
bool SyncthingMngThread::receiveStep(bool heardChange) {
    const Clock::time_point now = peerClock();
    if (m_objPeers.dialUnderWay(now)) readConnectedPeers();
    const bool dialDue = m_objPeers.advance(now);
    heardChange |= takeAnnouncements();
    if (m_objPeers.takeNewPairs()) broadcast();
    return dialDue || heardChange;
}

// While a first dial is under way, the next one waits for Syncthing to connect it: a
// short read every step between cycles.
void SyncthingMngThread::readConnectedPeers() {
    const std::optional<CConnectionsDTO> answer = readSyncthing<CConnectionsDTO>(
        [&] { return m_ptrPollRestOp->getConnections(m_stSettings.apiKey); }, *m_ptrObjMapper);
    if (answer && answer->connections) noteConnectedPeers(*answer->connections);
}

void SyncthingMngThread::noteConnectedPeers(
    const std::map<std::string, CConnectionDTO>& connections) {
    m_nConnectedPeers = 0;
    for (const auto& connection : connections) {
        if (!connection.second.connected.value_or(false)) continue;
        m_objPeers.connected(connection.first);
        ++m_nConnectedPeers;
    }
}

bool SyncthingMngThread::takeAnnouncements() {
    bool changed = false;
    qor_net::CMbMessage msg;
    for (int taken = 0; taken < kMaxDrainMessages && m_objComm.recvMsg(msg, 0); ++taken) {
        changed |= takeAnnouncement(msg);
    }
    return changed;
}

bool SyncthingMngThread::takeAnnouncement(const qor_net::CMbMessage& msg) {
    SPeerAnnouncement announcement;
    if (!parsePeerAnnouncement(msg.getDataPtr(), msg.getDataSize(), announcement)) return false;
    if (announcement.deviceId == deviceId()) return false;
    m_ptrExpectedNodes->heard(announcement.nodeName, Clock::now());
    return m_objPeers.take(announcement, deviceId(), Clock::now());
}

bool SyncthingMngThread::expireSilentPeers() {
    std::vector<std::string> expired;
    const bool removalsDue = m_objPeers.expireSilent(expired);
    for (const std::string& id : expired) m_ptrHealthMonitor->forgetPeer(id);
    return removalsDue;
}

// The DELETEs wait in order for a cycle with time to spare. One Syncthing does not
// answer stays at the head for the next cycle, up to the attempts' limit.
void SyncthingMngThread::deletePendingDevices() {
    while (m_objPeers.removalDue() && withinCycleBudget()) {
        const std::string id = m_objPeers.nextRemoval();
        switch (m_objRemoval.record(deleteDevice(id))) {
            case CRetriedCall::Next::Retry:
                return;
            case CRetriedCall::Next::GaveUp:
                QLOG_WARN(
                    "syncthing did not answer %d attempts to remove device id:[%s]: it stays "
                    "in syncthing's configuration until the next start",
                    m_objRemoval.attempts(), id.c_str());
                break;
            case CRetriedCall::Next::Done:
                break;
        }
        m_objPeers.removalDone();
    }
}

bool SyncthingMngThread::withinCycleBudget() const {
    return Clock::now() - m_cycleStart < kCycleBudget;
}
