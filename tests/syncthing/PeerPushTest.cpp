// What peers' announcements make of Syncthing's configuration: addresses and names in
// the device objects, the peer limit, and a cycle
// whose work stays within its budget.
#include "MngThreadTestSupport.h"
#include "tests/testutils/FakeHttpServer.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace syncthing_test {
namespace {

using testutils::FakeHttpServer;
using testutils::FakeResponse;
using testutils::RecordedRequest;

const std::string A = kPeerA;
const std::string B = kPeerB;
const std::string kPutDevices = "PUT /rest/config/devices";
const std::string kPutFolders = "PUT /rest/config/folders";

std::string announcement(const std::string& id, const std::string& addresses,
                         const std::string& node) {
    return "{\"DEVICE_ID\":\"" + id + "\",\"ADDRESSES\":[" + addresses + "],\"NODE\":\"" + node +
           "\"}";
}

std::string peerDeviceJson(const std::string& id, const std::string& name,
                           const std::string& addresses) {
    return "{\"deviceID\":\"" + id + "\",\"name\":\"" + name + "\",\"addresses\":[" + addresses +
           "],\"compression\":\"metadata\",\"certName\":\"\",\"introducer\":false,"
           "\"skipIntroductionRemovals\":false,\"introducedBy\":\"\",\"paused\":false,"
           "\"allowedNetworks\":[],\"autoAcceptFolders\":false,\"maxSendKbps\":0,"
           "\"maxRecvKbps\":0,\"ignoredFolders\":[],\"maxRequestKiB\":0,\"untrusted\":false,"
           "\"remoteGUIPort\":0}";
}

class PeerPushTest : public MngThreadTest {
protected:
    PeerPushTest() : m_server(m_nRestPort) { writeCfg(folderCfg({{"A", "a"}})); }

    void start() {
        m_thread = startedThread();
        m_log.clear();
    }

    int countOf(const std::string& line) const { return syncthing_test::countOf(m_server, line); }

    // The device object of `id` in the last device list pushed.
    std::string pushedDevice(const std::string& id) const {
        const std::string body = lastBodyOf(m_server, kPutDevices);
        const size_t start = body.find("{\"deviceID\":\"" + id + "\"");
        if (start == std::string::npos) return std::string();
        return body.substr(start, body.find('}', start) - start + 1);
    }

    FakeHttpServer m_server;
    std::unique_ptr<DrivenMngThread> m_thread;
};

// A is lower than this node, which dials it shortly after its addition (by the next
// cycle), at its first address, then at all with the next batch of widenings, five
// seconds after the dial; until then A gets an address no dial leaves the host for.
// Discovery ("dynamic") is not among them: Syncthing would dial what it finds as well.
// The driven cycles are a second apart.
TEST_F(PeerPushTest, ListenOnlyFirstThenTheFirstAddressThenAllAndTheNodeName) {
    start();
    const std::string addresses =
        "\"tcp://10.99.0.2:22000\",\"tcp://node2:22000\",\"tcp://[fd00::2]:22000\"";
    const std::vector<std::string> pushedByCycle{
        "\"tcp://0.0.0.0:0\"",
        "\"tcp://10.99.0.2:22000\"",
        "\"tcp://10.99.0.2:22000\"",
        "\"tcp://10.99.0.2:22000\"",
        "\"tcp://10.99.0.2:22000\"",
        "\"tcp://10.99.0.2:22000\"",
        "\"tcp://10.99.0.2:22000\",\"tcp://[fd00::2]:22000\""};
    for (std::size_t cycle = 0; cycle < pushedByCycle.size(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        hear(announcement(A, addresses, "node2"));
        m_thread->recvBroadcastAndReConf();
        EXPECT_EQ(pushedDevice(A), peerDeviceJson(A, "node2", pushedByCycle[cycle]));
    }
}

// A node that announces only its id (an older one) keeps working in a mixed cluster.
TEST_F(PeerPushTest, PeerAnnouncingOnlyItsIdGetsDynamicAndNoName) {
    start();
    hear(broadcastOf(A));
    m_thread->recvBroadcastAndReConf();
    m_thread->recvBroadcastAndReConf();

    EXPECT_EQ(pushedDevice(A), peerDeviceJson(A, "", "\"dynamic\""));
}

TEST_F(PeerPushTest, ChangedAddressesOrNameArePushedLikeANewPeer) {
    start();
    const std::vector<std::pair<std::string, bool>> heardAndPushed{
        {announcement(A, "\"tcp://10.99.0.2:22000\"", "node2"), true},
        {announcement(A, "\"tcp://10.99.0.2:22000\"", "node2"), true},  // dialled at one address
        {announcement(A, "\"tcp://10.99.0.2:22000\"", "node2"), false},
        {announcement(A, "\"tcp://10.98.0.2:22000\"", "node2"), true},
        {announcement(A, "\"tcp://10.98.0.2:22000\"", "node2"), false},
        {announcement(A, "\"tcp://10.98.0.2:22000\"", "node2"), false},
        {announcement(A, "\"tcp://10.98.0.2:22000\"", "node2"), false},
        {announcement(A, "\"tcp://10.98.0.2:22000\"", "node2"), false},
        {announcement(A, "\"tcp://10.98.0.2:22000\"", "node2"), true},  // dialled at all
        {announcement(A, "\"tcp://10.98.0.2:22000\",\"bogus\"", "node2"), false},
        {announcement(A, "\"tcp://10.98.0.2:22000\"", "node2b"), true},
        {broadcastOf(A), true}};
    for (const auto& step : heardAndPushed) {
        SCOPED_TRACE(step.first);
        m_server.clearRequests();
        hear(step.first);
        m_thread->recvBroadcastAndReConf();
        EXPECT_EQ(countOf(kPutDevices), step.second ? 1 : 0);
    }
    EXPECT_EQ(pushedDevice(A), peerDeviceJson(A, "", "\"dynamic\""));
    EXPECT_EQ(m_log.count("device id:[" + A + "] added!"), 1);
}

// The folder list goes with a push only when it differs from the one Syncthing took
// last (a dial or a widened reach changes only the devices); a refused one goes again,
// and so does the first one after a new start of Syncthing's server.
TEST_F(PeerPushTest, TheFolderListGoesWhenItChangedOrSyncthingDoesNotHoldIt) {
    std::mutex mutex;
    std::string startTime = "t1";
    int foldersStatus = 200;
    m_server.setHandler([&](const RecordedRequest& request) {
        std::lock_guard<std::mutex> lock(mutex);
        FakeResponse response;
        if (request.target == "/rest/system/status") {
            response.body = "{\"myID\":\"x\",\"startTime\":\"" + startTime + "\"}";
        } else if (request.target == "/rest/config/folders") {
            response.status = foldersStatus;
        }
        return response;
    });
    start();
    ASSERT_TRUE(m_thread->readSyncthingStatus());
    struct Step {
        const char* what;
        std::vector<std::string> heard;  // the peers' broadcasts keep them in the table
        int foldersStatus;
        std::string startTime;
        int devicePuts;
        int folderPuts;
    };
    const std::vector<Step> steps{{"A new", {A}, 200, "t1", 1, 1},
                                  {"A dialled", {A}, 200, "t1", 1, 0},
                                  {"B new, its folder list refused", {A, B}, 500, "t1", 1, 1},
                                  {"B dialled", {A, B}, 200, "t1", 1, 1},
                                  {"nothing new", {A, B}, 200, "t1", 0, 0},
                                  {"Syncthing started again", {A, B}, 200, "t2", 0, 0},
                                  {"A and B due to widen", {A, B}, 200, "t2", 0, 0},
                                  {"... with the next batch", {A, B}, 200, "t2", 0, 0},
                                  {"A and B at all addresses", {A, B}, 200, "t2", 1, 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        {
            std::lock_guard<std::mutex> lock(mutex);
            foldersStatus = step.foldersStatus;
            startTime = step.startTime;
        }
        ASSERT_TRUE(m_thread->readSyncthingStatus());
        m_server.clearRequests();
        for (const std::string& peer : step.heard) hear(broadcastOf(peer));
        m_thread->recvBroadcastAndReConf();
        EXPECT_EQ(countOf(kPutDevices), step.devicePuts);
        EXPECT_EQ(countOf(kPutFolders), step.folderPuts);
    }
}

// Syncthing restarts every folder whose device list changes: a peer that arrives within
// a second of the last folder list gets its device at once and its folders with the
// next cycle.
TEST_F(PeerPushTest, FolderListChangesAtMostOnceASecondAndTheHeldBackOneFollows) {
    start();
    hear(broadcastOf(A));
    m_thread->recvBroadcastAndReConf();
    ASSERT_EQ(countOf(kPutFolders), 1);
    m_server.clearRequests();

    hear(broadcastOf(B));
    m_thread->receiveBetweenCycles(false);
    EXPECT_GE(countOf(kPutDevices), 1) << "a new peer's device goes at once";
    EXPECT_NE(lastBodyOf(m_server, kPutDevices).find(B), std::string::npos);
    EXPECT_EQ(countOf(kPutFolders), 0) << "within a second of the last folder list";

    hear(broadcastOf(A));
    hear(broadcastOf(B));
    m_thread->recvBroadcastAndReConf();
    EXPECT_EQ(countOf(kPutFolders), 1);
    EXPECT_NE(lastBodyOf(m_server, kPutFolders).find(B), std::string::npos);
}

// The first broadcast already carries the addresses: the wait for the device id is
// followed by a wait for the REST API, which reports the listener's real port and
// Syncthing's start time.
TEST_F(PeerPushTest, OwnBroadcastCarriesTheListenersRealPortAndSyncthingsStart) {
    m_server.setHandler([](const RecordedRequest& request) {
        FakeResponse response;
        if (request.target == "/rest/system/status") {
            response.body =
                "{\"myID\":\"x\",\"startTime\":\"t\",\"connectionServiceStatus\":{"
                "\"tcp://0.0.0.0:0\":{\"error\":null,\"lanAddresses\":[\"tcp://0.0.0.0:22001\"]}}}";
        }
        return response;
    });
    start();

    ASSERT_EQ(m_thread->waitForDeviceId(), 0);
    EXPECT_EQ(m_thread->listenPort(), 22001);
    EXPECT_EQ(m_thread->broadcastMsg(),
              ownBroadcast("\"tcp://10.99.0.1:22001\",\"tcp://[fd00::1]:22001\"", "t"));
}

class PeerLimitTest : public PeerPushTest {
protected:
    PeerLimitTest() { writeSettings("closed_network = false\nmax_peers = 2\n"); }
};

TEST_F(PeerLimitTest, FurtherIdsIgnoredCountedAndLoggedOnce) {
    start();
    for (int n = 0; n < 5; ++n) hear(broadcastOf(makeDeviceId(n)));
    m_thread->recvBroadcastAndReConf();
    for (int n = 0; n < 5; ++n) hear(broadcastOf(makeDeviceId(n)));
    m_thread->recvBroadcastAndReConf();

    EXPECT_EQ(peerIds(m_thread->peers()),
              (std::set<std::string>{makeDeviceId(0), makeDeviceId(1)}));
    const std::vector<std::string> warnings = m_log.messages(log4cplus::WARN_LOG_LEVEL);
    EXPECT_EQ(warnings,
              std::vector<std::string>{
                  "peer limit of 2 reached: 1 announcements of further device ids ignored"});
}

// A thousand peers that announce every second and never connect: the device list
// settles within a minute of its first full push, and once all of them fall silent
// they leave Syncthing's configuration with one push.
TEST_F(PeerPushTest, AThousandAnnouncingPeersSettleWithinAMinuteAndLeaveWithOnePush) {
    const int peers = 1000;
    start();
    const auto announceAll = [] {
        for (int n = 0; n < peers; ++n) hear(broadcastOf(makeDeviceId(n)));
    };
    announceAll();
    m_thread->recvBroadcastAndReConf();
    ASSERT_EQ(m_thread->peers().lastHeard().size(), static_cast<size_t>(peers));
    const int fullPushes = countOf(kPutDevices);
    ASSERT_GE(fullPushes, 1);

    int lastPushCycle = 0;
    for (int cycle = 1; cycle <= 90; ++cycle) {
        const int before = countOf(kPutDevices);
        announceAll();
        m_thread->recvBroadcastAndReConf();
        if (countOf(kPutDevices) > before) lastPushCycle = cycle;
    }
    EXPECT_LE(lastPushCycle, 60) << "settled within a minute of the full push";
    EXPECT_LE(countOf(kPutDevices) - fullPushes, 20) << "not a push a second";

    m_server.clearRequests();
    for (int cycle = 0; cycle < 8; ++cycle) m_thread->recvBroadcastAndReConf();
    EXPECT_TRUE(m_thread->peers().lastHeard().empty());
    EXPECT_EQ(countOf(kPutDevices), 1) << "one push takes all of them out";
}

// Removals falling due together: one push, then the DELETEs spread over the cycles,
// each cycle within its budget and each one broadcasting.
TEST_F(PeerPushTest, RemovalsSpreadOverCyclesAfterOnePush) {
    const int peers = 40;
    m_server.setHandler([](const RecordedRequest& request) {
        if (request.method == "DELETE") std::this_thread::sleep_for(std::chrono::milliseconds(50));
        FakeResponse response;
        response.body = request.method == "GET" ? "[]" : "";
        return response;
    });
    start();
    for (int n = 0; n < peers; ++n) hear(broadcastOf(makeDeviceId(n)));
    m_thread->recvBroadcastAndReConf();
    for (int cycle = 0; cycle < 5; ++cycle) m_thread->recvBroadcastAndReConf();
    const int pushesBefore = countOf(kPutDevices);
    m_thread->recvBroadcastAndReConf();
    ASSERT_TRUE(m_thread->peers().lastHeard().empty());
    fakes::state().sent.clear();

    int cycles = 0;
    for (; !m_thread->peers().pendingRemovals().empty() && cycles < 20; ++cycles) {
        const auto started = std::chrono::steady_clock::now();
        m_thread->execute();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    }

    EXPECT_TRUE(m_thread->peers().pendingRemovals().empty());
    EXPECT_GT(cycles, 2) << "40 DELETEs of 50 ms do not fit one cycle";
    EXPECT_EQ(countOf(kPutDevices) - pushesBefore, 1) << "one push for all 40 removals";
    int deletes = 0;
    for (const RecordedRequest& request : m_server.requests())
        deletes += request.method == "DELETE";
    EXPECT_EQ(deletes, peers);
    EXPECT_EQ(broadcastsSent(), static_cast<size_t>(cycles));
}

// A peer heard again while its DELETE waits keeps its device.
TEST_F(PeerPushTest, PendingRemovalCancelledWhenThePeerIsBack) {
    m_server.setHandler([](const RecordedRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return FakeResponse();
    });
    start();
    hear(broadcastOf(A));
    hear(broadcastOf(B));
    m_thread->recvBroadcastAndReConf();
    for (int cycle = 0; cycle < 4; ++cycle) m_thread->recvBroadcastAndReConf();
    ASSERT_FALSE(m_thread->peers().pendingRemovals().empty()) << "the push used the budget";

    hear(broadcastOf(m_thread->peers().pendingRemovals().front()));
    const std::string back = m_thread->peers().pendingRemovals().front();
    m_thread->recvBroadcastAndReConf();
    for (const RecordedRequest& request : m_server.requests()) {
        EXPECT_NE(request.method + " " + request.target, "DELETE /rest/config/devices/" + back);
    }
}

// What one cycle leaves in the queue is taken by the next: A is heard in both.
TEST_F(PeerPushTest, OneCycleTakesABoundedNumberOfMessages) {
    start();
    for (int n = 0; n < 2048 + 10; ++n) hear(broadcastOf(A));
    m_thread->recvBroadcastAndReConf();
    const auto heardFirst = m_thread->peers().lastHeard().at(A);
    m_thread->recvBroadcastAndReConf();
    const auto heardSecond = m_thread->peers().lastHeard().at(A);
    EXPECT_GT(heardSecond, heardFirst) << "the second cycle took the rest of A's broadcasts";
    m_thread->recvBroadcastAndReConf();
    EXPECT_EQ(m_thread->peers().lastHeard().at(A), heardSecond) << "and left none";
}

}  // namespace
}  // namespace syncthing_test
