// Message bus: messages with a subject (application id, channel), delivered to every
// communicator subscribed to that subject on any node.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace qor_net {

const int CH_WEB_FILE_SYNCTHING_BROADCAST = 220;

// Connects this process to the bus. False when the bus cannot be used.
bool initMsgBus(const char* procName, const char* procText, bool flag);
// Flushes and closes the connection. False when something was left undelivered.
bool releaseMsgBus();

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
    // once: false when no message waits.
    bool recvMsg(CMbMessage& msg, int timeoutMs);

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace qor_net
