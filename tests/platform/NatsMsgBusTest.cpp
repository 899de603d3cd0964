// The bus against a real nats-server. The executable runs in a network namespace
// of its own, so its servers and ports are private to it.
#include "platform/MsgBus.h"

#include "ChildProcess.h"
#include "settings/ServiceSettings.h"
#include "Eventually.h"
#include "NatsServer.h"
#include "tests/testutils/LogCapture.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using platformtests::ChildProcess;
using platformtests::eventually;
using platformtests::NatsServer;
using qor_net::CMbCommunicator;
using qor_net::CMbMessage;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const int kAppId = 7;
const int kChannel = qor_net::CH_WEB_FILE_SYNCTHING_BROADCAST;
const int kReceiveMs = 5000;
// The bus waits this long for a server at start-up.
const int kConnectWaitMs = 10000;

bool send(CMbCommunicator& comm, int appId, int channel, const std::string& payload) {
    CMbMessage msg;
    msg.setData(payload.data(), payload.size());
    msg.setSubject(appId, channel);
    return comm.sendMsgToDomain(msg, -1);
}

std::string payloadOf(const unsigned char* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

std::string payloadOf(const CMbMessage& msg) {
    return payloadOf(msg.getDataPtr(), msg.getDataSize());
}

// The payload of the next message, or "<none>" when none came in time.
std::string receive(CMbCommunicator& comm, int timeoutMs = kReceiveMs) {
    CMbMessage msg;
    return comm.recvMsg(msg, timeoutMs) ? payloadOf(msg) : "<none>";
}

long long elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

class NatsMsgBusTest : public ::testing::Test {
protected:
    void TearDown() override { qor_net::releaseMsgBus(); }

    std::string url() const { return "nats://127.0.0.1:" + std::to_string(m_nPort); }

    void startServer(const std::vector<std::string>& credentials = {}) {
        m_server = std::make_unique<NatsServer>(m_nPort, m_root.path() + "/nats.log", credentials);
    }

    void writeBusConf(const std::string& keys) {
        m_root.writeFile("cfg/platform/vantrel.conf", "[bus]\n" + keys);
    }

    void connect() {
        startServer();
        writeBusConf("url = " + url() + "\n");
        ASSERT_TRUE(initBus());
    }

    // The bus at the server the root's vantrel.conf names, as the service opens it.
    static bool initBus() {
        vantrel::SServiceSettings settings;
        std::string error;
        if (!vantrel::loadServiceSettings(settings, error)) return false;
        return qor_net::initMsgBus("vantrel", "vantrel -a BASE", true, vantrel::busServer(settings));
    }

    bool logged(const std::string& part) const {
        for (const testutils::LogRecord& record : m_log.records()) {
            if (record.message.find(part) != std::string::npos) return true;
        }
        return false;
    }

    // Sum of the drops the bus reported so far.
    unsigned long long droppedReported() const {
        unsigned long long total = 0;
        for (const std::string& message : m_log.messages(log4cplus::WARN_LOG_LEVEL)) {
            unsigned long long count = 0;
            if (message.find("were dropped") != std::string::npos &&
                std::sscanf(message.c_str(), "message bus: %llu", &count) == 1) {
                total += count;
            }
        }
        return total;
    }

    testutils::TempRoot m_root;
    testutils::LogCapture m_log;
    const int m_nPort = platformtests::freeLoopbackPort();
    std::unique_ptr<NatsServer> m_server;
};

TEST_F(NatsMsgBusTest, TwoProcessesExchangeMessagesUnchanged) {
    connect();
    CMbCommunicator comm("test", nullptr);
    ASSERT_TRUE(comm.addSub(kAppId, kChannel + 1));
    ChildProcess peer({PLATFORM_TEST_HELPER, m_root.path(), "bus-echo", std::to_string(kAppId),
                       std::to_string(kChannel), std::to_string(kChannel + 1)});
    std::string line;
    ASSERT_TRUE(peer.readLine(line, milliseconds(kConnectWaitMs + 5000)));
    ASSERT_EQ("ready", line);

    const std::string payload("{\"deviceId\":\"A\"}\0\xff\x01 冲突", 24);
    ASSERT_TRUE(send(comm, kAppId, kChannel, payload));
    CMbMessage echoed;
    ASSERT_TRUE(comm.recvMsg(echoed, kReceiveMs)) << "no answer from the other process";
    EXPECT_EQ(payload, payloadOf(echoed));
    EXPECT_EQ(kAppId, echoed.getAppId());
    EXPECT_EQ(kChannel + 1, echoed.getChannel());

    int exitCode = -1;
    ASSERT_TRUE(peer.waitForExit(exitCode, milliseconds(kReceiveMs)));
    EXPECT_EQ(0, exitCode);
}

TEST_F(NatsMsgBusTest, EmptyQueueAnswersAtOnce) {
    connect();
    CMbCommunicator comm("test", nullptr);
    ASSERT_TRUE(comm.addSub(kAppId, kChannel));
    const int calls = 10000;
    const long long waitedNs = 20 * 1000 * 1000;
    long long slowestNs = 0;
    const auto started = Clock::now();
    for (int i = 0; i < calls && slowestNs < waitedNs; ++i) {
        const auto callStarted = Clock::now();
        CMbMessage msg;
        ASSERT_FALSE(comm.recvMsg(msg, 0));
        slowestNs = std::max<long long>(
            slowestNs,
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - callStarted)
                .count());
    }
    const auto meanNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count() /
        calls;
    std::cout << "recvMsg(msg, 0) on an empty queue: mean " << meanNs << " ns, slowest "
              << slowestNs << " ns over " << calls << " calls\n";
    EXPECT_LT(slowestNs, waitedNs) << "an empty queue must not be waited on";
}

TEST_F(NatsMsgBusTest, MessagesReachOnlyTheSubscribersOfTheirSubject) {
    connect();
    CMbCommunicator broadcast("broadcast", nullptr);
    CMbCommunicator other("other", nullptr);
    CMbCommunicator sender("sender", nullptr);
    ASSERT_TRUE(broadcast.addSub(kAppId, kChannel));
    ASSERT_TRUE(other.addSub(kAppId, kChannel + 1));

    ASSERT_TRUE(send(sender, kAppId + 1, kChannel, "other application"));
    ASSERT_TRUE(send(sender, kAppId, kChannel + 2, "nobody's channel"));
    ASSERT_TRUE(send(sender, kAppId, kChannel + 1, "for other"));
    ASSERT_TRUE(send(sender, kAppId, kChannel, "for broadcast"));

    // One publisher's messages arrive in order: anything misrouted came first.
    EXPECT_EQ("for broadcast", receive(broadcast));
    EXPECT_EQ("for other", receive(other));
    EXPECT_EQ("<none>", receive(broadcast, 0));
    EXPECT_EQ("<none>", receive(other, 0));
}

TEST_F(NatsMsgBusTest, InitFailsWithinItsWaitWhenNoServerListens) {
    writeBusConf("url = " + url() + "\n");
    const auto started = Clock::now();
    EXPECT_FALSE(initBus());
    const long long tookMs = elapsedMs(started);
    std::cout << "initMsgBus without a server gave up after " << tookMs << " ms\n";
    EXPECT_LT(tookMs, kConnectWaitMs + 3000);
    EXPECT_TRUE(logged("cannot connect to " + url()));
}

TEST_F(NatsMsgBusTest, InitWaitsForAServerThatStartsLate) {
    writeBusConf("url = " + url() + "\n");
    std::future<bool> init = std::async(
        std::launch::async, [] { return initBus(); });
    ASSERT_TRUE(eventually([&] { return logged("waiting up to"); }, milliseconds(5000)));
    startServer();
    ASSERT_EQ(std::future_status::ready, init.wait_for(milliseconds(kConnectWaitMs + 3000)));
    EXPECT_TRUE(init.get());
}

TEST_F(NatsMsgBusTest, ReconnectsAfterTheServerRestarts) {
    connect();
    CMbCommunicator comm("test", nullptr);
    ASSERT_TRUE(comm.addSub(kAppId, kChannel));
    ASSERT_TRUE(send(comm, kAppId, kChannel, "before"));
    ASSERT_EQ("before", receive(comm));

    m_server.reset();
    ASSERT_TRUE(
        eventually([&] { return logged("connection to the server lost"); }, milliseconds(5000)));
    EXPECT_FALSE(send(comm, kAppId, kChannel, "during")) << "held back for later delivery";
    startServer();
    // Until the subscription is renewed a message may pass unseen; keep sending.
    std::vector<std::string> received;
    const bool delivered = eventually(
        [&] {
            if (!send(comm, kAppId, kChannel, "after")) return false;
            received.push_back(receive(comm, 200));
            return received.back() == "after";
        },
        milliseconds(15000));
    EXPECT_TRUE(delivered);
    for (std::string more = receive(comm, 200); more != "<none>"; more = receive(comm, 200)) {
        received.push_back(more);
    }
    EXPECT_EQ(std::count(received.begin(), received.end(), "during"), 0);
}

TEST_F(NatsMsgBusTest, CallsFailCleanlyWithoutAConnection) {
    CMbCommunicator early("early", nullptr);
    EXPECT_FALSE(early.addSub(kAppId, kChannel)) << "before initMsgBus";
    EXPECT_FALSE(send(early, kAppId, kChannel, "x"));
    EXPECT_EQ("<none>", receive(early, 0));

    connect();
    CMbCommunicator live("live", nullptr);
    ASSERT_TRUE(live.addSub(kAppId, kChannel));
    ASSERT_TRUE(send(live, kAppId, kChannel, "while connected"));
    ASSERT_EQ("while connected", receive(live));
    ASSERT_TRUE(qor_net::releaseMsgBus());

    EXPECT_FALSE(send(live, kAppId, kChannel, "x")) << "made before releaseMsgBus";
    EXPECT_FALSE(live.addSub(kAppId, kChannel + 1));
    CMbCommunicator late("late", nullptr);
    EXPECT_FALSE(late.addSub(kAppId, kChannel)) << "made after releaseMsgBus";
    EXPECT_FALSE(send(late, kAppId, kChannel, "x"));
}

// Run under AddressSanitizer this shows that a message arriving while its
// communicator is destroyed touches no freed memory.
TEST_F(NatsMsgBusTest, CommunicatorsComeAndGoWhileMessagesArrive) {
    connect();
    std::atomic<bool> publishing{true};
    std::thread publisher([&] {
        CMbCommunicator sender("sender", nullptr);
        while (publishing) {
            send(sender, kAppId, kChannel, "tick");
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // pace, not flood
        }
    });
    for (int i = 0; i < 30; ++i) {
        CMbCommunicator listener("listener", nullptr);
        ASSERT_TRUE(listener.addSub(kAppId, kChannel));
        ASSERT_EQ("tick", receive(listener));
    }
    publishing = false;
    publisher.join();
}

// An unread communicator keeps a bounded queue: what does not fit is dropped and
// counted. Markers sent while draining report the last drops and show when every
// message is accounted for: received + dropped = sent.
TEST_F(NatsMsgBusTest, UnreadQueueDropsAndCountsInsteadOfGrowing) {
    connect();
    CMbCommunicator reader("reader", nullptr);
    CMbCommunicator sender("sender", nullptr);
    ASSERT_TRUE(reader.addSub(kAppId, kChannel));
    const unsigned long long burst = 20000;
    for (unsigned long long i = 0; i < burst; ++i) ASSERT_TRUE(send(sender, kAppId, kChannel, "m"));
    ASSERT_TRUE(eventually([&] { return logged("is full"); }, milliseconds(10000)));

    unsigned long long received = 0;
    unsigned long long sent = burst;
    const bool accounted = eventually(
        [&] {
            CMbMessage msg;
            while (reader.recvMsg(msg, 0)) ++received;
            if (received + droppedReported() == sent) return true;
            sent += send(sender, kAppId, kChannel, "marker") ? 1 : 0;
            return false;
        },
        milliseconds(15000));
    ASSERT_TRUE(accounted) << "received " << received << ", dropped " << droppedReported()
                           << ", sent " << sent;
    EXPECT_GT(droppedReported(), 0u);
    std::cout << "of a burst of " << burst << " unread messages " << droppedReported()
              << " were dropped\n";
}

// The process's resident memory in KiB, from /proc/self/status.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Unread large messages fill the queue up to its byte bound, long before its
// count bound; the rest are dropped and counted as they arrive.
TEST_F(NatsMsgBusTest, LargeMessagesNeverGrowTheQueueBeyondItsByteBound) {
    connect();
    CMbCommunicator reader("reader", nullptr);
    CMbCommunicator sender("sender", nullptr);
    ASSERT_TRUE(reader.addSub(kAppId, kChannel));
    const std::string large(500000, '[');
    const uint64_t flood = 60;
    const uint64_t fits = qor_net::MB_QUEUE_MAX_BYTES / large.size();
    const long residentBefore = residentKiB();
    for (uint64_t i = 0; i < flood; ++i) ASSERT_TRUE(send(sender, kAppId, kChannel, large));
    ASSERT_TRUE(send(sender, kAppId, kChannel, "end"));
    ASSERT_TRUE(eventually([&] { return reader.getDropCounts().queueFull == flood - fits; },
                           milliseconds(15000)))
        << "dropped " << reader.getDropCounts().queueFull;
    const long residentAfter = residentKiB();

    uint64_t received = 0;
    std::string last;
    while ((last = receive(reader)) == large) ++received;
    EXPECT_EQ(fits, received);
    EXPECT_EQ("end", last) << "a small message still fits behind the large ones";
    std::cout << "a flood of " << flood << " unread messages of " << large.size()
              << " bytes: " << received << " queued, resident memory " << residentBefore
              << " KiB before, " << residentAfter << " KiB after\n";
}

TEST_F(NatsMsgBusTest, MessageOverTheMaximumSizeIsDroppedOnArrival) {
    connect();
    CMbCommunicator reader("reader", nullptr);
    CMbCommunicator sender("sender", nullptr);
    reader.setMaxMsgSize(64 * 1024);
    ASSERT_TRUE(reader.addSub(kAppId, kChannel));
    ASSERT_TRUE(send(sender, kAppId, kChannel, std::string(500000, '[')));
    ASSERT_TRUE(send(sender, kAppId, kChannel, std::string(64 * 1024, '{')));
    EXPECT_EQ(std::string(64 * 1024, '{'), receive(reader)) << "the size bound is inclusive";
    EXPECT_EQ(1u, reader.getDropCounts().tooLarge);
    EXPECT_FALSE(logged("[[[[")) << "a dropped message is never logged";
}

// The process's peak resident memory in KiB since the last resetPeakResident().
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Messages dropped on arrival are freed soon, not held back a second each: a flood
// of large ones never adds up in memory.
TEST_F(NatsMsgBusTest, AFloodOfOversizeMessagesIsFreedAsItArrives) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer holds freed memory back for reuse";
#endif
    connect();
    CMbCommunicator reader("reader", nullptr);
    CMbCommunicator sender("sender", nullptr);
    reader.setMaxMsgSize(64 * 1024);
    ASSERT_TRUE(reader.addSub(kAppId, kChannel));
    const std::string large(1000000, '[');
    const uint64_t flood = 150;
    ASSERT_TRUE(send(sender, kAppId, kChannel, large));
    ASSERT_TRUE(eventually([&] { return reader.getDropCounts().tooLarge == 1; },
                           milliseconds(5000)));
    resetPeakResident();
    const long residentBefore = residentKiB();
    // In steps the server's limit for a slow reader never cuts off.
    for (uint64_t sent = 1; sent < flood;) {
        for (const uint64_t step = std::min<uint64_t>(sent + 10, flood); sent < step; ++sent) {
            ASSERT_TRUE(send(sender, kAppId, kChannel, large));
        }
        ASSERT_TRUE(eventually([&] { return reader.getDropCounts().tooLarge == sent; },
                               milliseconds(5000)))
            << "dropped " << reader.getDropCounts().tooLarge << " of " << sent;
    }
    const long peakRise = peakResidentKiB() - residentBefore;
    EXPECT_LT(peakRise, 16 * 1024) << "KiB";
    std::cout << "a flood of " << flood << " messages of " << large.size()
              << " bytes, each too large: resident memory peaked " << peakRise
              << " KiB above its start\n";
}

// A reader waiting for news sleeps through repeats: they wait in the queue, in order,
// until news ends the wait or the wait is over.
TEST_F(NatsMsgBusTest, RepeatsDoNotEndAWaitButStayQueuedInOrder) {
    connect();
    CMbCommunicator reader("reader", nullptr);
    CMbCommunicator sender("sender", nullptr);
    reader.setWakeFilter(
        [](const unsigned char* data, size_t size) { return payloadOf(data, size) != "repeat"; });
    ASSERT_TRUE(reader.addSub(kAppId, kChannel));
    ASSERT_TRUE(send(sender, kAppId, kChannel, "repeat"));
    const int waitMs = 600;
    auto started = Clock::now();
    EXPECT_EQ("repeat", receive(reader, waitMs)) << "a repeat is taken when the wait is over";
    EXPECT_GE(elapsedMs(started), waitMs) << "a repeat must not end the wait";

    ASSERT_TRUE(send(sender, kAppId, kChannel, "repeat"));
    ASSERT_TRUE(send(sender, kAppId, kChannel, "news"));
    started = Clock::now();
    EXPECT_EQ("repeat", receive(reader));
    EXPECT_LT(elapsedMs(started), kReceiveMs) << "news ends the wait";
    EXPECT_EQ("news", receive(reader, 0));
    EXPECT_EQ("<none>", receive(reader, 0));
}

// Junk refused on arrival takes no place in the queue: a valid message after a
// burst larger than the queue's count bound still arrives.
class NatsMsgBusAdmissionTest : public NatsMsgBusTest,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(NatsMsgBusAdmissionTest, RefusedJunkDoesNotDisplaceAValidMessage) {
    connect();
    CMbCommunicator reader("reader", nullptr);
    CMbCommunicator sender("sender", nullptr);
    const bool admitBeforeSubscribing = GetParam();
    const qor_net::MbAdmission onlyObjects = [](const unsigned char* data, size_t size) {
        return size > 0 && data[0] == '{';
    };
    if (admitBeforeSubscribing) reader.setAdmission(onlyObjects);
    ASSERT_TRUE(reader.addSub(kAppId, kChannel));
    if (!admitBeforeSubscribing) reader.setAdmission(onlyObjects);

    const uint64_t junk = 10000;
    ASSERT_GT(junk, qor_net::MB_QUEUE_MAX_MESSAGES);
    for (uint64_t i = 0; i < junk; ++i) ASSERT_TRUE(send(sender, kAppId, kChannel, "junk"));
    ASSERT_TRUE(send(sender, kAppId, kChannel, "{\"DEVICE_ID\":\"valid\"}"));
    ASSERT_TRUE(
        eventually([&] { return reader.getDropCounts().refused == junk; }, milliseconds(15000)))
        << "refused " << reader.getDropCounts().refused;
    EXPECT_EQ("{\"DEVICE_ID\":\"valid\"}", receive(reader));
    EXPECT_EQ(0u, reader.getDropCounts().queueFull);
    EXPECT_FALSE(logged("is full"));
}

INSTANTIATE_TEST_SUITE_P(Admission, NatsMsgBusAdmissionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "SetBeforeSubscribing" : "SetAfterSubscribing";
                         });

struct AuthCase {
    const char* name;
    std::vector<std::string> serverArgs;
    const char* busKeys;  // URL stands for the server's URL, HOSTPORT for 127.0.0.1:port
    bool connects;
};

// gtest prints a parameter in its messages; the name says which case failed.
void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

const char* const kSecret = "S3cr3t-pw";

class NatsMsgBusAuthTest : public NatsMsgBusTest, public ::testing::WithParamInterface<AuthCase> {
protected:
    std::string busKeys() const {
        std::string keys = GetParam().busKeys;
        replaceAll(keys, "HOSTPORT", "127.0.0.1:" + std::to_string(m_nPort));
        replaceAll(keys, "URL", url());
        return keys;
    }

    static void replaceAll(std::string& text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            text.replace(at, from.size(), to);
            at += to.size();
        }
    }
};

TEST_P(NatsMsgBusAuthTest, CredentialsFromTheSettingsAndNeverLogged) {
    startServer(GetParam().serverArgs);
    writeBusConf(busKeys());
    const auto started = Clock::now();
    ASSERT_EQ(GetParam().connects, initBus());
    if (GetParam().connects) {
        CMbCommunicator comm("test", nullptr);
        ASSERT_TRUE(comm.addSub(kAppId, kChannel));
        ASSERT_TRUE(send(comm, kAppId, kChannel, "authenticated"));
        EXPECT_EQ("authenticated", receive(comm));
    } else {
        EXPECT_LT(elapsedMs(started), kConnectWaitMs / 2) << "refused credentials are retried";
    }
    qor_net::releaseMsgBus();
    EXPECT_FALSE(m_log.records().empty());
    EXPECT_FALSE(logged("S3cr3t")) << "a secret reached the log";
}

const std::vector<std::string> kUserServer{"--user", "vantrel", "--pass", kSecret};

INSTANTIATE_TEST_SUITE_P(
    Credentials, NatsMsgBusAuthTest,
    ::testing::Values(
        AuthCase{"UserAndPassword", kUserServer,
                 "url = URL\nuser = vantrel\npassword = S3cr3t-pw\n", true},
        AuthCase{"PasswordInUrl", kUserServer, "url = nats://vantrel:S3cr3t-pw@HOSTPORT\n", true},
        AuthCase{"PasswordWithSlashAndAtInUrl", kUserServer,
                 "url = nats://vantrel:S3cr3t/p@w@HOSTPORT\n", false},
        AuthCase{"Token", {"--auth", kSecret}, "url = URL\ntoken = S3cr3t-pw\n", true},
        AuthCase{"WrongPassword", kUserServer,
                 "url = URL\nuser = vantrel\npassword = S3cr3t-pw-wrong\n", false},
        AuthCase{"NoCredentials", kUserServer, "url = URL\n", false}),
    [](const ::testing::TestParamInfo<AuthCase>& param) { return param.param.name; });

}  // namespace
