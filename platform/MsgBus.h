// Message bus: messages with a subject (application id, channel), delivered to every
// communicator subscribed to that subject on any node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor_net {

const int CH_WEB_FILE_SYNCTHING_BROADCAST = 220;

// Every communicator's queue holds at most this many messages and bytes; what
// arrives while it is full is dropped, so a reader that falls behind cannot
// exhaust memory.
const size_t MB_QUEUE_MAX_MESSAGES = 4096;
const size_t MB_QUEUE_MAX_BYTES = 4 * 1024 * 1024;

// Where the bus's server is and how to log in to it; the node's settings say.
struct SMbServer {
    std::string url;  // one URL, or several separated by commas
    std::string user;
    std::string password;
    std::string token;
};

// Connects this process to the bus at `server`. False when the bus cannot be used.
bool initMsgBus(const char* procName, const char* procText, bool flag, const SMbServer& server);
// Flushes and closes the connection. False when something was left undelivered.
bool releaseMsgBus();
// How often the connection was lost and made again since initMsgBus.
uint64_t getBusReconnects();

class CMbMessage {
public:
    bool setData(const void* data, size_t size);
    bool setSubject(int appId, int channel);
    const unsigned char* getDataPtr() const { return m_data.data(); }
    size_t getDataSize() const { return m_data.size(); }
    int getAppId() const { return m_nAppId; }
    int getChannel() const { return m_nChannel; }

private:
    std::vector<unsigned char> m_data;
    int m_nAppId = 0;
    int m_nChannel = 0;
};

// Decides on arrival whether a message may take a place in the queue.
using MbAdmission = std::function<bool(const unsigned char* data, size_t size)>;

// Messages a communicator dropped as they arrived, by reason.
struct SMbDropCounts {
    uint64_t tooLarge = 0;   // larger than the communicator's maximum message size
    uint64_t refused = 0;    // refused by the admission predicate
    uint64_t queueFull = 0;  // the queue was at one of its bounds
};

class CMbCommunicator {
public:
    CMbCommunicator(const char* name, const int* options);
    ~CMbCommunicator();

    CMbCommunicator(const CMbCommunicator&) = delete;
    CMbCommunicator& operator=(const CMbCommunicator&) = delete;

    // Messages with this subject from now on wait in this communicator's queue.
    bool addSub(int appId, int channel);
    // Publishes to every subscriber of the message's subject; `domain` -1 is all.
    bool sendMsgToDomain(CMbMessage& msg, int domain);
    // Takes the next waiting message into `msg`. With `timeoutMs` 0 it answers at
    // once: false when no message waits. Otherwise it waits up to `timeoutMs` for a
    // message that wakes it (setWakeFilter), then takes the next one, if any.
    bool recvMsg(CMbMessage& msg, int timeoutMs);

    // Admission on arrival. Both apply, before or after addSub, to every message
    // that arrives from then on, on the bus's receiving thread and before the
    // message takes a place in the queue, so that junk never crowds out a valid
    // message. A message larger than `bytes` (default MB_QUEUE_MAX_BYTES) or
    // refused by `admit` is dropped and counted, never logged one by one.
    void setMaxMsgSize(size_t bytes);
    // `admit` may run on the receiving thread while the owner calls recvMsg on
    // another: it must not touch the owner's state without synchronisation. An
    // empty function admits everything.
    void setAdmission(MbAdmission admit);
    // Which admitted messages end a recvMsg that waits (every one without a filter).
    // The others wait quietly in the queue: a reader that needs only news sleeps
    // through repeats and takes them with the news or at its next look. Runs where
    // `admit` runs, after it, under the same rule.
    void setWakeFilter(MbAdmission wakes);
    SMbDropCounts getDropCounts() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace qor_net
