/*
 * Queues bus messages between the thread that delivers them and the one that reads them. push runs
 * admits, which checks the size and then the two predicates, and hands what passes to queue, which
 * enforces the bounds and wakes a reader; pop takes messages in order of arrival. One mutex guards
 * the queue, its totals, the drop counts and the predicate pointers, but it is released while a
 * predicate runs or a warning is logged.
 */
#include "MbInbox.h"

#include "Logging.h"

#include <chrono>
#include <utility>

namespace qor_net {

void CMbInbox::setMaxMsgSize(size_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nMaxMsgSize = bytes;
}

void CMbInbox::setAdmission(MbAdmission admit) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pAdmission = admit ? std::make_shared<const MbAdmission>(std::move(admit)) : nullptr;
}

void CMbInbox::setWakeFilter(MbAdmission wakes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pWakeFilter = wakes ? std::make_shared<const MbAdmission>(std::move(wakes)) : nullptr;
}

SMbDropCounts CMbInbox::dropCounts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stDrops;
}

void CMbInbox::push(int appId, int channel, const unsigned char* data, size_t size) {
    bool wakes = true;
    if (!admits(data, size, wakes)) return;
    CMbMessage msg;
    msg.setSubject(appId, channel);
    msg.setData(data, size);
    queue(std::move(msg), wakes);
}

bool CMbInbox::admits(const unsigned char* data, size_t size, bool& wakes) {
    // These copies keep both predicates alive while they run unlocked, even if a setter replaces
    // them meanwhile.
    std::shared_ptr<const MbAdmission> admission;
    std::shared_ptr<const MbAdmission> wakeFilter;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (size > m_nMaxMsgSize) {
            ++m_stDrops.tooLarge;
            return false;
        }
        admission = m_pAdmission;
        wakeFilter = m_pWakeFilter;
    }
    if (admission && !(*admission)(data, size)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_stDrops.refused;
        return false;
    }
    wakes = !wakeFilter || (*wakeFilter)(data, size);
    return true;
}

// An overflow is logged once when it starts and once, with its count, when the
// first message fits again.
void CMbInbox::queue(CMbMessage msg, bool wakes) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const size_t size = msg.getDataSize();
    // The new message counts towards the byte bound: with 4,194,300 bytes queued, 4 more fit and 5
    // do not.
    if (m_queue.size() >= MB_QUEUE_MAX_MESSAGES || m_nQueuedBytes + size > MB_QUEUE_MAX_BYTES) {
        ++m_stDrops.queueFull;
        const bool overflowStarts = ++m_nDroppedThisOverflow == 1;
        lock.unlock();
        if (overflowStarts) {
            QLOG_WARN(
                "message bus: queue of %s is full (%zu messages, %zu bytes); dropping new ones",
                m_strName.c_str(), MB_QUEUE_MAX_MESSAGES, MB_QUEUE_MAX_BYTES);
        }
        return;
    }
    m_nQueuedBytes += size;
    m_nQueuedWaking += wakes ? 1 : 0;
    m_queue.push_back({std::move(msg), wakes});
    // Ends the overflow: after three drops in a row this yields 3 for the log and resets the
    // count, so the next drop warns again.
    const uint64_t dropped = std::exchange(m_nDroppedThisOverflow, 0);
    lock.unlock();
    if (wakes) m_cv.notify_one();
    if (dropped > 0) {
        QLOG_WARN("message bus: %llu messages for %s were dropped while its queue was full",
                  static_cast<unsigned long long>(dropped), m_strName.c_str());
    }
}

bool CMbInbox::pop(CMbMessage& msg, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs > 0) {
        // Messages that do not wake leave the reader asleep, even when some are queued already;
        // the predicate also absorbs spurious wake-ups.
        m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [this] { return m_nQueuedWaking > 0; });
    }
    // The head is taken whether it wakes or not, so order holds and a timeout can still return a
    // quiet message.
    if (m_queue.empty()) return false;
    SQueued& head = m_queue.front();
    m_nQueuedWaking -= head.wakes ? 1 : 0;
    msg = std::move(head.msg);
    m_queue.pop_front();
    // The size is read from msg, since the head has been moved from and removed.
    m_nQueuedBytes -= msg.getDataSize();
    return true;
}

bool CMbInbox::wakingQueued() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nQueuedWaking > 0;
}

}  // namespace qor_net
