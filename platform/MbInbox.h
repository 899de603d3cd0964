// The queue of messages waiting for one communicator, with admission on arrival:
// a message too large or refused by the owner's predicate is dropped before it
// takes a place, and the queue is bounded in messages and in bytes.
#pragma once

#include "MsgBus.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace qor_net {

class CMbInbox {
public:
    explicit CMbInbox(std::string name) : m_strName(std::move(name)) {}

    void setMaxMsgSize(size_t bytes);
    void setAdmission(MbAdmission admit);
    void setWakeFilter(MbAdmission wakes);
    SMbDropCounts dropCounts() const;

    // Runs on the delivering thread. The predicate is called without the lock, so
    // a slow one never holds up pop.
    void push(int appId, int channel, const unsigned char* data, size_t size);
    // The next message; with `timeoutMs` > 0 first waits that long for one that wakes.
    bool pop(CMbMessage& msg, int timeoutMs);
    // A message that wakes a waiting reader is in the queue.
    bool wakingQueued() const;

private:
    struct SQueued {
        CMbMessage msg;
        bool wakes;
    };

    // Whether the message may take a place; if so, `wakes` says whether it ends a wait.
    bool admits(const unsigned char* data, size_t size, bool& wakes);
    void queue(CMbMessage msg, bool wakes);

    const std::string m_strName;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<SQueued> m_queue;
    size_t m_nQueuedBytes = 0;
    size_t m_nQueuedWaking = 0;
    size_t m_nMaxMsgSize = MB_QUEUE_MAX_BYTES;
    std::shared_ptr<const MbAdmission> m_pAdmission;
    std::shared_ptr<const MbAdmission> m_pWakeFilter;
    SMbDropCounts m_stDrops;
    uint64_t m_nDroppedThisOverflow = 0;
};

}  // namespace qor_net
