#include "syncthing/config/PeerPush.h"

#include "rest/SyncthingConnections.h"

#include <vector>

namespace {

// The longest wait for a message between cycles: due dials and a quit are seen
// within it.
const std::chrono::milliseconds kBetweenCyclesStep{50};
// The same once the dial order has settled: only news on the bus (a broadcast that is
// not a repeat) can change anything, and it ends the wait. The step bounds how long a
// quit waits.
const std::chrono::milliseconds kSettledStep{250};
// The same while a first dial is under way: the next dial waits for Syncthing to report
// it connected, and a node that has just come up dials its peers one after another.
// Each step asks Syncthing for its connections, about 2 ms of its CPU: at 20 ms, fifty
// nodes starting together spent more than the machine's two cores on it.
const std::chrono::milliseconds kDialStep{100};

}  // namespace

CPeerPush::CPeerPush(int appId, std::size_t maxPeers, std::function<Clock::time_point()> clock)
    : m_clock(clock), m_objDiscovery(appId, maxPeers, std::move(clock)) {}

// A change of the peer table is pushed in this cycle when the cycle's budget allows,
// otherwise in the next ones; removals due together get one push.
void CPeerPush::onCycle(const SStep& step) {
    m_cycleStart = m_clock();
    const bool heardChange = receive(false, step);
    m_objDiscovery.peers().takeUrgent();  // this cycle pushes every change
    const bool removalsDue = expireSilentPeers(step);
    if (heardChange || removalsDue || m_objPush.foldersDue(m_cycleStart)) m_objPush.request();
    if (m_objPush.pending() && withinCycleBudget()) push(step);
    deletePendingDevices(step);
}

// An urgent change goes to Syncthing at once, others wait for the next cycle, which
// pushes them together. So does an urgent one when Syncthing left an attempt of the
// pending round unanswered: there is one attempt per cycle while it does not answer.
void CPeerPush::betweenCycles(bool heardChange, const SStep& step) {
    if (receive(heardChange, step)) m_objPush.request();
    const bool urgent = m_objDiscovery.peers().takeUrgent();
    if (urgent && m_objPush.pending() && m_objPush.failures() == 0) push(step);
}

// One attempt per cycle: while Syncthing does not answer (still starting, or gone) the
// push stays pending for the next cycle, up to the attempts' limit; a refusal ends it.
void CPeerPush::push(const SStep& step) {
    if (step.holdPushes) return;  // stays pending
    m_objDiscovery.peers().pushing();
    if (m_objPush.push(step.config, step.ownId, m_objDiscovery.peers(), step.folders, m_clock())) {
        step.pushed();
    }
}

std::chrono::milliseconds CPeerPush::waitStep() const {
    const CPeerTable& table = m_objDiscovery.peers();
    if (table.dialUnderWay(m_clock())) return kDialStep;
    return table.dialsSettled() ? kSettledStep : kBetweenCyclesStep;
}

// Takes the dial order's due changes and the waiting broadcasts. A new pair gets this
// node's broadcast at once: the dialling side may dial as soon as the other side has
// surely heard it. True when a push is due.
bool CPeerPush::receive(bool heardChange, const SStep& step) {
    CPeerTable& table = m_objDiscovery.peers();
    const Clock::time_point at = m_clock();
    if (table.dialUnderWay(at)) readConnectedPeers(step.poll);
    const bool dialDue = table.advance(at);
    heardChange |= m_objDiscovery.takeAnnouncements();
    if (table.takeNewPairs()) m_objDiscovery.broadcast();
    return dialDue || heardChange;
}

// While a first dial is under way, the next one waits for Syncthing to connect it: a
// short read every step between cycles.
void CPeerPush::readConnectedPeers(const SSyncthingApi& poll) {
    if (const std::optional<ConnectionMap> connections = readConnections(poll)) {
        m_objDiscovery.noteConnections(*connections);
    }
}

bool CPeerPush::expireSilentPeers(const SStep& step) {
    std::vector<std::string> expired;
    const bool removalsDue = m_objDiscovery.expireSilent(expired);
    for (const std::string& id : expired) step.peerLeft(id);
    return removalsDue;
}

// The DELETEs wait in order for a cycle with time to spare. One Syncthing does not
// answer stays at the head for the next cycle, up to the attempts' limit.
void CPeerPush::deletePendingDevices(const SStep& step) {
    CPeerTable& table = m_objDiscovery.peers();
    while (table.removalDue() && withinCycleBudget()) {
        if (!m_objPush.removeDevice(step.config, table.nextRemoval())) return;
        table.removalDone();
    }
}
