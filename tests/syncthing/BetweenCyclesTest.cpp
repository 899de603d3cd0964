// Between cycles a new peer is added and answered with this node's broadcast as its
// broadcast arrives; what cannot wait for the next cycle (a new peer, a dial of this
// node's) is pushed at once; while Syncthing does not answer, every
// change waits for the next cycle.
#include "MngThreadTestSupport.h"
#include "tests/testutils/FakeHttpServer.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace syncthing_test {
namespace {

using std::chrono::milliseconds;
using testutils::FakeHttpServer;

const std::string A = kPeerA;                   // lower than this node: it dials A
const std::string kHigher = makeDeviceId(800);  // "Z...": higher, it dials this node
const std::string kPutDevices = "PUT /rest/config/devices";
const std::string kAddress = "tcp://10.99.0.2:22000";

std::string announcementOf(const std::string& id, const std::string& started = "") {
    return "{\"DEVICE_ID\":\"" + id + "\",\"ADDRESSES\":[\"" + kAddress +
           "\",\"tcp://[fd00::2]:22000\"],\"NODE\":\"node2\"" +
           (started.empty() ? "" : ",\"STARTED\":\"" + started + "\"") + "}";
}

class BetweenCyclesTest : public MngThreadTest {
protected:
    BetweenCyclesTest() : m_server(m_nRestPort) { writeCfg(folderCfg({{"A", "a"}})); }

    void start() {
        m_thread = startedThread();
        m_thread->recvBroadcastAndReConf();  // a cycle with no peer yet
        m_server.clearRequests();
        fakes::state().sent.clear();
    }

    int pushes() const { return countOf(m_server, kPutDevices); }

    // The addresses of `peer` in the last device list pushed.
    std::string pushedAddresses(const std::string& peer) const {
        const std::string body = lastBodyOf(m_server, kPutDevices);
        const size_t device = body.find("{\"deviceID\":\"" + peer + "\"");
        if (device == std::string::npos) return std::string();
        const size_t begin = body.find("\"addresses\":[", device);
        return body.substr(begin, body.find("\"]", begin) - begin + 2);
    }

    // Pushes that found Syncthing unreachable, as logged.
    int unansweredPushes() const {
        const std::vector<std::string> infos = m_log.messages(log4cplus::INFO_LOG_LEVEL);
        return static_cast<int>(std::count_if(infos.begin(), infos.end(), [](const std::string& m) {
            return m.rfind("catch exception:", 0) == 0;
        }));
    }

    FakeHttpServer m_server;
    std::unique_ptr<DrivenMngThread> m_thread;
};

struct Step {
    int afterMs;  // on the dial order's clock, since the peer was heard
    int pushes;   // by then
    std::string addresses;
};

struct PairCase {
    const char* name;
    std::string peer;
    std::vector<Step> steps;
};

const std::string kListenOnly = "\"addresses\":[\"tcp://0.0.0.0:0\"]";
const std::string kFirstAddress = "\"addresses\":[\"" + kAddress + "\"]";

class BetweenCyclesPairTest : public BetweenCyclesTest,
                              public ::testing::WithParamInterface<PairCase> {};

// A new peer is pushed at once, listen-only (one that dials this node must be in
// Syncthing's configuration before its dial), and a peer this node dials again when
// the dial falls due. Either is answered with one broadcast when it is heard.
TEST_P(BetweenCyclesPairTest, ANewPeerIsAnsweredAtOnceAndPushedBeforeAnyDial) {
    const PairCase& c = GetParam();
    start();
    hear(announcementOf(c.peer));
    int clockMs = 0;
    for (const Step& step : c.steps) {
        SCOPED_TRACE(std::to_string(step.afterMs) + " ms");
        m_thread->advanceClock(milliseconds(step.afterMs - clockMs));
        clockMs = step.afterMs;
        m_thread->receiveBetweenCycles(false);
        EXPECT_EQ(pushes(), step.pushes);
        EXPECT_EQ(pushedAddresses(c.peer), step.addresses);
    }
    ASSERT_EQ(fakes::state().sent.size(), 1u);
    EXPECT_EQ(fakes::state().sent[0].payload, ownBroadcast());
}

INSTANTIATE_TEST_SUITE_P(Cases, BetweenCyclesPairTest,
                         ::testing::Values(PairCase{"ALowerPeerListenOnlyThenAtItsDial",
                                                    A,
                                                    {{0, 1, kListenOnly},
                                                     {250, 1, kListenOnly},
                                                     {300, 2, kFirstAddress},
                                                     {900, 2, kFirstAddress}}},
                                           PairCase{"AHigherPeerAtOnce",
                                                    kHigher,
                                                    {{0, 1, kListenOnly},
                                                     {300, 1, kListenOnly},
                                                     {900, 1, kListenOnly}}}),
                         CaseName());

// Widening a dial to all addresses is no hurry: the next cycle pushes it.
TEST_F(BetweenCyclesTest, AWidenedReachWaitsForTheNextCycle) {
    start();
    hear(announcementOf(A));
    m_thread->receiveBetweenCycles(false);
    m_thread->advanceClock(milliseconds(300));
    m_thread->receiveBetweenCycles(false);
    ASSERT_EQ(pushedAddresses(A), kFirstAddress);

    m_thread->advanceClock(milliseconds(5000));
    hear(announcementOf(A));
    m_thread->receiveBetweenCycles(false);
    EXPECT_EQ(pushes(), 2);
    m_thread->recvBroadcastAndReConf();
    EXPECT_EQ(pushes(), 3);
    EXPECT_EQ(pushedAddresses(A),
              "\"addresses\":[\"" + kAddress + "\",\"tcp://[fd00::2]:22000\"]");
}

// Where a new peer's first two broadcasts, a second apart, are taken: in a cycle's
// receive step or in the wait between cycles.
struct TwoTakesCase {
    const char* name;
    bool firstInACycle;
    bool secondInACycle;
};

class AdditionLoggedTest : public BetweenCyclesTest,
                           public ::testing::WithParamInterface<TwoTakesCase> {
protected:
    void take(bool inACycle) {
        if (inACycle) {
            m_thread->recvBroadcastAndReConf();
        } else {
            m_thread->waitForNextCycle(std::chrono::steady_clock::now() + milliseconds(60));
        }
    }
};

TEST_P(AdditionLoggedTest, ANewPeerIsLoggedAddedOnceWhereverItsBroadcastsAreTaken) {
    const TwoTakesCase& c = GetParam();
    start();
    hear(announcementOf(A));
    take(c.firstInACycle);
    m_thread->advanceClock(milliseconds(1000));
    hear(announcementOf(A));
    take(c.secondInACycle);
    EXPECT_EQ(m_log.count("device id:[" + A + "] added!"), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdditionLoggedTest,
                         ::testing::Values(TwoTakesCase{"BothBetweenCycles", false, false},
                                           TwoTakesCase{"InACycleThenBetween", true, false},
                                           TwoTakesCase{"BetweenThenInACycle", false, true},
                                           TwoTakesCase{"BothInCycles", true, true}),
                         CaseName());

// A peer that comes back is dialled at once, at its addresses' other spelling: the
// spelling Syncthing dialled while the peer was away is held back by its redial
// interval. Back after a restart (another start time) or after it was dropped.
TEST_F(BetweenCyclesTest, APeerBackIsDialledAtOnceAtTheOtherSpellingOfItsAddresses) {
    struct Back {
        const char* what;
        std::string started;  // of the broadcast that brings the peer back
        int silentMs;         // before it
        std::string dialled;  // the address its first dial then goes to
    };
    const std::vector<Back> comebacks{
        {"the first dial", "t1", 0, kFirstAddress},
        {"a restart", "t2", 1000, "\"addresses\":[\"tcp4://10.99.0.2:22000\"]"},
        {"another restart", "t3", 1000, kFirstAddress},
        {"back after it was dropped", "t3", 7000, "\"addresses\":[\"tcp4://10.99.0.2:22000\"]"},
    };
    start();
    for (const Back& back : comebacks) {
        SCOPED_TRACE(back.what);
        m_thread->advanceClock(milliseconds(back.silentMs));
        if (back.silentMs > static_cast<int>(CPeerTable::kSilenceLimit.count())) {
            m_thread->recvBroadcastAndReConf();
            ASSERT_TRUE(m_thread->peers().lastHeard().empty());
        }
        hear(announcementOf(A, back.started));
        m_thread->receiveBetweenCycles(false);
        EXPECT_EQ(pushedAddresses(A), kListenOnly);
        m_thread->advanceClock(milliseconds(300));
        m_thread->receiveBetweenCycles(false);
        EXPECT_EQ(pushedAddresses(A), back.dialled);
    }
}

// The real wait: a broadcast heard while it waits is taken then, and it ends at the
// next cycle's start, or at once on quit.
TEST_F(BetweenCyclesTest, TheWaitTakesABroadcastAsItArrivesAndEndsOnTimeOrOnQuit) {
    start();
    const auto started = std::chrono::steady_clock::now();
    std::thread peer([] {
        std::this_thread::sleep_for(milliseconds(100));
        hear(announcementOf(kHigher));
    });
    EXPECT_TRUE(m_thread->waitForNextCycle(started + milliseconds(600)));
    peer.join();
    EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(600));
    EXPECT_EQ(m_thread->peers().lastHeard().count(kHigher), 1u);
    EXPECT_EQ(pushes(), 1);
    EXPECT_EQ(fakes::state().sent.size(), 1u);

    m_thread->quit();
    const auto quitAt = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_thread->waitForNextCycle(quitAt + std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - quitAt, milliseconds(500));
}

// While a first dial is under way, every step asks Syncthing for its connections, and
// the next dial goes out as soon as the last one is connected; then the reads stop.
TEST_F(BetweenCyclesTest, TheNextDialGoesOutOnceSyncthingReportsTheLastConnected) {
    const std::string B = kPeerB;  // lower than A: of two peers heard at once, dialled first
    std::mutex mutex;
    std::set<std::string> connected;
    m_server.setHandler([&](const testutils::RecordedRequest& request) {
        testutils::FakeResponse response;
        if (request.target != "/rest/system/connections") {
            response.body = request.method == "GET" ? "[]" : "";
            return response;
        }
        std::lock_guard<std::mutex> lock(mutex);
        response.body = "{\"connections\":{";
        for (const std::string& id : {A, B}) {
            if (id != A) response.body += ",";
            const bool up = connected.count(id) != 0;
            response.body += "\"" + id + "\":{\"connected\":" + (up ? "true}" : "false}");
        }
        response.body += "}}";
        return response;
    });
    const auto connect = [&](const std::string& id) {
        std::lock_guard<std::mutex> lock(mutex);
        connected.insert(id);
    };
    const auto step = [&](int ms) {
        m_thread->advanceClock(milliseconds(ms));
        m_thread->receiveBetweenCycles(false);
    };
    const auto reads = [&] { return countOf(m_server, "GET /rest/system/connections"); };
    start();
    hear(announcementOf(A));
    hear(announcementOf(B));
    step(0);
    step(300);
    ASSERT_EQ(pushes(), 2);
    EXPECT_EQ(pushedAddresses(B), kFirstAddress);
    EXPECT_EQ(pushedAddresses(A), kListenOnly);

    step(50);
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(pushes(), 2) << "B is not connected yet";
    connect(B);
    step(50);
    EXPECT_EQ(reads(), 2);
    EXPECT_EQ(pushes(), 3);
    EXPECT_EQ(pushedAddresses(A), kFirstAddress);

    connect(A);
    step(50);
    EXPECT_EQ(reads(), 3);
    step(50);
    EXPECT_EQ(reads(), 3) << "no dial under way";
    EXPECT_EQ(pushes(), 3);
}

// One attempt per cycle while Syncthing does not answer: even an urgent change heard
// between cycles joins the pending round and is tried at the next cycle.
TEST_F(BetweenCyclesTest, AfterAnUnansweredPushAChangeWaitsForTheNextCycle) {
    start();
    m_server.stop();
    hear(announcementOf(A));
    m_thread->recvBroadcastAndReConf();
    ASSERT_EQ(unansweredPushes(), 1);

    hear(announcementOf(kHigher));
    m_thread->receiveBetweenCycles(false);
    EXPECT_EQ(m_thread->peers().lastHeard().count(kHigher), 1u);
    EXPECT_EQ(unansweredPushes(), 1);
    EXPECT_TRUE(m_thread->pushPending());

    m_thread->recvBroadcastAndReConf();
    EXPECT_EQ(unansweredPushes(), 2);
}

// A push that Syncthing is slow to take holds the cycle, not the broadcast: the peers
// go on hearing this node once a second and do not drop it.
TEST_F(BetweenCyclesTest, ThePeersGoOnHearingThisNodeWhileAPushWaitsOnSyncthing) {
    start();
    m_server.setHandler([](const testutils::RecordedRequest& request) {
        if (request.method == "PUT") std::this_thread::sleep_for(milliseconds(1600));
        testutils::FakeResponse answer;
        if (request.method == "GET") answer.body = "[]";
        return answer;
    });
    hear(announcementOf(A));
    const auto started = std::chrono::steady_clock::now();
    m_thread->recvBroadcastAndReConf();
    const auto tookMs =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    ASSERT_EQ(pushes(), 1);
    ASSERT_GE(tookMs, 3200) << "both lists were pushed, each answered after 1.6 s";
    EXPECT_GE(fakes::state().sent.size(), static_cast<size_t>(tookMs / 1000))
        << "a broadcast at least every second of the " << tookMs << " ms push";
}

}  // namespace
}  // namespace syncthing_test
