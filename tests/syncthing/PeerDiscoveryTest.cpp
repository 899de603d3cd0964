// Peers heard on the bus, their lifetimes, and the device and folder lists pushed
// to Syncthing's REST interface (FakeHttpServer on 127.0.0.1).
#include "MngThreadTestSupport.h"
#include "tests/testutils/FakeHttpServer.h"

#include <map>
#include <thread>

namespace syncthing_test {
namespace {

using syncthing_test::operator<<;

using testutils::FakeHttpServer;
using testutils::FakeResponse;
using testutils::RecordedRequest;

// Method and target in one string, the form in which the recorded requests are compared.
const std::string kPutDevices = "PUT /rest/config/devices";
const std::string kPutFolders = "PUT /rest/config/folders";

std::string deleteOf(const std::string& id) { return "DELETE /rest/config/devices/" + id; }
// The exact log text; the lifetime cases compare whole records, so a changed word there fails
// them.
std::string added(const std::string& id) { return "device id:[" + id + "] added!"; }
std::string removed(const std::string& id) { return "device id:[" + id + "] removed!"; }

// The full device entry as text. The pushed body is compared with it as a string, so the order of
// the members and each default value count.
std::string deviceJson(const std::string& id) {
    return "{\"deviceID\":\"" + id +
           "\",\"name\":\"\",\"addresses\":[\"dynamic\"],\"compression\":\"metadata\","
           "\"certName\":\"\",\"introducer\":false,\"skipIntroductionRemovals\":false,"
           "\"introducedBy\":\"\",\"paused\":false,\"allowedNetworks\":[],"
           "\"autoAcceptFolders\":false,\"maxSendKbps\":0,\"maxRecvKbps\":0,"
           "\"ignoredFolders\":[],\"maxRequestKiB\":0,\"untrusted\":false,\"remoteGUIPort\":0}";
}

// Builds one folder entry with the peers in the order given; no peers give an empty devices array.
// The member is spelled deviceId here but deviceID in the device list.
std::string folderJson(const std::string& id, const std::string& path,
                       const std::vector<std::string>& peers) {
    std::string devices;
    for (const std::string& peer : peers) {
        // The std::string around the literal is needed: the conditional yields a const char*, and
        // two of those cannot be added.
        devices += (devices.empty() ? "" : ",") + std::string("{\"deviceId\":\"") + peer +
                   "\",\"introducedBy\":\"\",\"encryptionPassword\":\"\"}";
    }
    return "{\"id\":\"" + id + "\",\"path\":\"" + path +
           "\",\"type\":\"sendreceive\",\"devices\":[" + devices + "]}";
}

// The id with one character replaced by another of the alphabet.
std::string withCharReplaced(std::string id, size_t index) {
    // Always changes the character, as an A becomes B and anything else becomes A. The index must
    // not point at a dash, or the form of the id breaks as well as its check.
    id[index] = id[index] == 'A' ? 'B' : 'A';
    return id;
}

// A started manager with the folders A and B, and Syncthing's REST interface.
class PeerDiscoveryTest : public MngThreadTest {
protected:
    // The server takes the port chosen by the base class, which is constructed first. The
    // configuration is written here, ahead of SetUp(), so a derived fixture can replace it before
    // the thread starts.
    PeerDiscoveryTest() : m_server(m_nRestPort) { writeCfg(folderCfg({{"A", "a"}, {"B", "b"}})); }

    // Starts the manager and then clears the log, so that the tests see only records made after
    // the start.
    void SetUp() override {
        m_thread = startedThread();
        m_log.clear();
    }

    // The expected entry for folder A, whose configured directory "a" lies below the data
    // directory of the test's root.
    std::string folderA(const std::vector<std::string>& peers) const {
        return folderJson("A", m_root.dataDir() + "/a", peers);
    }
    std::string folderB(const std::vector<std::string>& peers) const {
        return folderJson("B", m_root.dataDir() + "/b", peers);
    }

    // Declared before the thread and therefore destroyed after it, so the server object outlives
    // the manager that sends requests to it.
    FakeHttpServer m_server;
    // Empty until SetUp() has run; a derived SetUp() has to call this class's version.
    std::unique_ptr<DrivenMngThread> m_thread;
};

// Records, for each request, how many broadcasts had gone out by then, which places the broadcasts
// between the requests without a clock.
TEST_F(PeerDiscoveryTest, CycleRunsEventsThenBroadcastThenReceive) {
    std::vector<std::pair<std::string, size_t>> seen;  // request, broadcasts sent by then
    m_server.setHandler([&](const RecordedRequest& request) {
        // Held while the broadcasts are counted, as the handler reads the fake bus's shared state.
        std::lock_guard<std::mutex> lock(fakes::mutex());
        // Cuts off the query string. Without a '?' find() returns npos, and substr() then keeps
        // the whole target.
        seen.emplace_back(request.method + " " + request.target.substr(0, request.target.find('?')),
                          broadcastsSent());
        FakeResponse response;
        // Reads get an empty JSON array, so that there are no events or folders to act on; writes
        // get an empty body.
        response.body = request.method == "GET" ? "[]" : "";
        return response;
    });
    // Queued before the cycle starts, yet it takes effect only in the receive step at its end: the
    // eleven requests before the push do not depend on this peer.
    hear(broadcastOf(kPeerA));

    m_thread->execute();

    // Stopped before seen is read, as the handler fills it while requests come in.
    m_server.stop();
    // The folder checks (two new folders get their markers and a scan), the health
    // checks (the connections, each folder's state), the poll of the peers' changes and
    // the folders' file counts come between broadcast and receive; the new peer is
    // answered with a broadcast before the push.
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::string, size_t>>{{"GET /rest/events", 0},
                                                           {"GET /rest/config/folders", 1},
                                                           {"POST /rest/db/scan", 1},
                                                           {"GET /rest/config/folders", 1},
                                                           {"POST /rest/db/scan", 1},
                                                           {"GET /rest/system/connections", 1},
                                                           {"GET /rest/db/status", 1},
                                                           {"GET /rest/db/status", 1},
                                                           {"GET /rest/events", 1},
                                                           {"GET /rest/db/status", 1},
                                                           {"GET /rest/db/status", 1},
                                                           {kPutDevices, 2},
                                                           {kPutFolders, 2}}));
    // One broadcast is the cycle's own and the other answers the new peer, which is why the count
    // is 1 from the folder checks on and 2 at the push.
    ASSERT_EQ(broadcastsSent(), 2u);
    for (const fakes::BusMessage& sent : fakes::state().sent) {
        if (sent.channel != kChannel) continue;  // the node's summary
        EXPECT_EQ(sent.appId, kAppId);
        EXPECT_EQ(sent.payload, ownBroadcast());
    }
    // Every request of the cycle must carry the key. The header is optional, so a missing one
    // differs from an empty one.
    for (const RecordedRequest& request : m_server.requests()) {
        EXPECT_EQ(request.header("X-API-Key"), std::optional<std::string>(kApiKey));
    }
}

// Makes the fake bus refuse to send and expects exactly one error record for the one attempt.
TEST_F(PeerDiscoveryTest, FailedBroadcastIsLogged) {
    fakes::state().sends = false;
    m_thread->broadcast();
    EXPECT_EQ(m_log.messages(log4cplus::ERROR_LOG_LEVEL),
              std::vector<std::string>{"cannot send broadcast msg"});
}

// One receive step per cycle: what was heard before it, and what it left behind.
struct Cycle {
    // Ids heard before the step, in order; an id may stand twice for two messages.
    std::vector<std::string> heard;
    // The whole peer table after the step, not only what changed.
    std::set<std::string> peers;
    // The records at info level, complete and in order.
    std::vector<std::string> records;
    // The requests of this step alone, in order.
    std::vector<std::string> requests;
};

struct LifetimeCase {
    const char* name;
    // Run one after the other on the same manager, so each row builds on the table and the timers
    // left by the rows before it.
    std::vector<Cycle> cycles;
};

// WithParamInterface adds only the parameter; gtest's Test base already comes in through
// PeerDiscoveryTest, so TestWithParam would bring in a second one.
class PeerLifetimeTest : public PeerDiscoveryTest,
                         public ::testing::WithParamInterface<LifetimeCase> {};

// The log and the requests are cleared for each cycle while the manager lives on. Each comparison
// thus covers one step, and a request made a cycle too early or too late fails in the cycle where
// it happens.
TEST_P(PeerLifetimeTest, TableRecordsAndRequestsPerCycle) {
    for (size_t n = 0; n < GetParam().cycles.size(); ++n) {
        SCOPED_TRACE("cycle " + std::to_string(n));
        const Cycle& cycle = GetParam().cycles[n];
        m_log.clear();
        m_server.clearRequests();
        for (const std::string& id : cycle.heard) hear(broadcastOf(id));

        m_thread->recvBroadcastAndReConf();

        EXPECT_EQ(peerIds(m_thread->peers()), cycle.peers);
        EXPECT_EQ(m_log.messages(log4cplus::INFO_LOG_LEVEL), cycle.records);
        EXPECT_EQ(requestLines(m_server), cycle.requests);
    }
}

// The devices go first, as the folder entries refer to devices by id. A refused device list ends
// the push before the folders.
const std::vector<std::string> kPush{kPutDevices, kPutFolders};
// A dial or a widened reach: the folder list is the one Syncthing took last.
const std::vector<std::string> kDevicesPush{kPutDevices};
// A first dial under way: the step asks Syncthing whether it connected.
const std::vector<std::string> kDialRead{"GET /rest/system/connections"};
const std::string A = kPeerA;
const std::string B = kPeerB;  // sorts before A
// Sorts after this node's id: of the pair, it dials first, so this node dials it late.
const std::string H = makeDeviceId(200);

// Cycles count from 0. A peer like A is added with a full push in cycle 0, gets a push of the
// devices alone in cycle 1 and a look at the connections in cycle 2; after that nothing is sent.
// Heard only in cycle 0, it stays through cycle 5 and goes in cycle 6, with its DELETE after both
// lists. Two messages of a new peer in one cycle give two records but one push. H brings neither a
// second push nor a look at the connections in the six cycles after its addition.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerLifetimeTest,
    ::testing::Values(
        LifetimeCase{"NothingHeardNothingDone", {{{}, {}, {}, {}}}},
        LifetimeCase{"FirstMessageAddsAndPushes", {{{A}, {A}, {added(A)}, kPush}}},
        LifetimeCase{"TwoMessagesOfANewPeer", {{{A, A}, {A}, {added(A), added(A)}, kPush}}},
        LifetimeCase{"TwoNewPeersOnePush",
                     {{{A, B}, {A, B}, {added(A), added(B)}, kPush}}},
        LifetimeCase{"KnownPeerHeardAgainPushedOnlyWhenItMayBeDialled",
                     {{{A}, {A}, {added(A)}, kPush},
                      {{}, {A}, {}, kDevicesPush},
                      {{A}, {A}, {}, kDialRead},
                      {{A}, {A}, {}, {}}}},
        LifetimeCase{"OwnBroadcastIgnored", {{{kOwnId}, {}, {}, {}}}},
        // Its widening falls due in the cycle that removes it: that push takes it out.
        LifetimeCase{"SilentPeerRemovedAfterFiveSecondsWithThePushDue",
                     {{{A}, {A}, {added(A)}, kPush},
                      {{}, {A}, {}, kDevicesPush},
                      {{}, {A}, {}, kDialRead},
                      {{}, {A}, {}, {}},
                      {{}, {A}, {}, {}},
                      {{}, {A}, {}, {}},
                      {{}, {}, {removed(A)}, {kPutDevices, kPutFolders, deleteOf(A)}},
                      {{}, {}, {}, {}}}},
        LifetimeCase{
            "AddedAndRemovedInOneCyclePushOnce",
            {{{A}, {A}, {added(A)}, kPush},
             {{}, {A}, {}, kDevicesPush},
             {{}, {A}, {}, kDialRead},
             {{}, {A}, {}, {}},
             {{}, {A}, {}, {}},
             {{}, {A}, {}, {}},
             {{B}, {B}, {added(B), removed(A)}, {kPutDevices, kPutFolders, deleteOf(A)}}}},
        LifetimeCase{"AHigherPeerIsAddedAtOnceAndLeftToDialThisNode",
                     {{{H, H}, {H}, {added(H), added(H)}, kPush},
                      {{H}, {H}, {}, {}},
                      {{H}, {H}, {}, {}},
                      {{H}, {H}, {}, {}},
                      {{H}, {H}, {}, {}},
                      {{H}, {H}, {}, {}},
                      {{H}, {H}, {}, {}}}}),
    CaseName());

// What a broadcast must look like to count: the id it announces, or "" when dropped
// without a trace.
struct BroadcastCase {
    const char* name;
    // Raw bytes, which may hold a NUL in the middle.
    std::string payload;
    std::string id;
};

class BroadcastFormTest : public PeerDiscoveryTest,
                          public ::testing::WithParamInterface<BroadcastCase> {};

// A dropped message must leave nothing behind: no table entry, no log record at any level and no
// request. An accepted one is checked by the id in the table.
TEST_P(BroadcastFormTest, OnlyAnObjectWithAStringIdOfSyncthingsFormCounts) {
    hear(GetParam().payload);
    m_thread->recvBroadcastAndReConf();

    if (GetParam().id.empty()) {
        EXPECT_TRUE(m_thread->peers().lastHeard().empty());
        EXPECT_TRUE(m_log.records().empty());
        EXPECT_TRUE(m_server.requests().empty());
    } else {
        EXPECT_EQ(peerIds(m_thread->peers()), std::set<std::string>{GetParam().id});
    }
}

// Of two DEVICE_ID members the first decides, whether it is the good one or the bad one. The
// length in std::string("\0junk", 5) is needed, as the literal alone would end at its NUL; bytes
// after that NUL are ignored, whereas a plain "x" after the object spoils it. Replacing index 14,
// 40 or 62 keeps the grouping intact, so only the check characters can give the change away. The
// misplaced dash moves from index 7 to 6 and leaves the length the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, BroadcastFormTest,
    ::testing::Values(
        BroadcastCase{"Plain", broadcastOf(A), A},
        BroadcastCase{"WhitespaceAfter", broadcastOf(A) + " \r\n\t", A},
        BroadcastCase{"AnythingAfterANulByte", broadcastOf(A) + std::string("\0junk", 5), A},
        BroadcastCase{"OtherMembers", "{\"v\":[1],\"DEVICE_ID\":\"" + A + "\",\"x\":null}", A},
        BroadcastCase{"FirstOfTwoKeysCounts",
                      "{\"DEVICE_ID\":\"" + A + "\",\"DEVICE_ID\":\"node2\"}", A},
        BroadcastCase{"EscapedNulEndsTheId", "{\"DEVICE_ID\":\"" + A + "\\u0000XYZ\"}", A},
        BroadcastCase{"SecondOfTwoKeysDoesNot",
                      "{\"DEVICE_ID\":\"node2\",\"DEVICE_ID\":\"" + A + "\"}", ""},
        BroadcastCase{"Array", "[" + broadcastOf(A) + "]", ""},
        BroadcastCase{"EmptyObject", "{}", ""}, BroadcastCase{"NumericId", "{\"DEVICE_ID\":5}", ""},
        BroadcastCase{"TextAfterTheObject", broadcastOf(A) + "x", ""},
        BroadcastCase{"NotJson", "DEVICE_ID=" + A, ""}, BroadcastCase{"Empty", "", ""},
        BroadcastCase{"OwnId", broadcastOf(kOwnId), ""},
        BroadcastCase{"NotSyncthingsForm", broadcastOf("node2"), ""},
        BroadcastCase{
            "LowerCase",
            broadcastOf("cgz25sl-z6727ld-4myxvwj-hcusf5i-3hhnzhl-zwky424-y6izbub-w7ohqqf"), ""},
        BroadcastCase{"DashMisplaced",
                      broadcastOf(A.substr(0, 6) + "-" + A.substr(6, 1) + A.substr(8)), ""},
        BroadcastCase{"WrongFirstCheckCharacter", broadcastOf(withCharReplaced(A, 14)), ""},
        BroadcastCase{"WrongLastCheckCharacter", broadcastOf(withCharReplaced(A, 62)), ""},
        BroadcastCase{"WrongDataCharacter", broadcastOf(withCharReplaced(A, 40)), ""}),
    CaseName());

// In the cycle after the peer's addition, when this node may dial it.
TEST_F(PeerDiscoveryTest, PushListsOwnDeviceThenPeersAndSharesEveryFolderWithThePeers) {
    // One message and two steps: the first adds the peer and pushes both lists, the second pushes
    // the devices again. The device body compared is therefore the second step's, the folder body
    // still the first's.
    hear(broadcastOf(A));
    m_thread->recvBroadcastAndReConf();
    m_thread->recvBroadcastAndReConf();

    EXPECT_EQ(lastBodyOf(m_server, kPutDevices),
              "[" + deviceJson(kOwnId) + "," + deviceJson(A) + "]");
    // Folders list the peers only; this node's own id does not appear in them.
    EXPECT_EQ(lastBodyOf(m_server, kPutFolders), "[" + folderA({A}) + "," + folderB({A}) + "]");
}

// Heard once, the peer leaves in the seventh step, so eight steps are enough for its removal and
// the push that goes with it.
TEST_F(PeerDiscoveryTest, LastPeerRemovedLeavesOwnDeviceAndUnsharedFolders) {
    hear(broadcastOf(A));
    for (int cycle = 0; cycle < 8; ++cycle) m_thread->recvBroadcastAndReConf();

    ASSERT_TRUE(m_thread->peers().lastHeard().empty());
    EXPECT_EQ(lastBodyOf(m_server, kPutDevices), "[" + deviceJson(kOwnId) + "]");
    // Both folders stay in the list with an empty devices array; losing the last peer does not
    // remove a folder.
    EXPECT_EQ(lastBodyOf(m_server, kPutFolders), "[" + folderA({}) + "," + folderB({}) + "]");
}

class NoFolderPushTest : public PeerDiscoveryTest {
protected:
    // Overwrites the configuration from the base constructor before the base SetUp() starts the
    // manager. In the other order the manager would start with the folders A and B.
    void SetUp() override {
        writeCfg("<cfg/>");
        PeerDiscoveryTest::SetUp();
    }
};

// With no folders the second request is still made, with [] as its body, so the sequence of a push
// does not depend on the configuration.
TEST_F(NoFolderPushTest, EmptyFolderListIsStillSent) {
    hear(broadcastOf(A));
    m_thread->recvBroadcastAndReConf();

    EXPECT_EQ(requestLines(m_server), kPush);
    EXPECT_EQ(lastBodyOf(m_server, kPutFolders), "[]");
}

// A refusal ends the push after one record; nothing is retried.
struct RefusalCase {
    const char* name;
    int devicesStatus;
    // Not reached when the devices are refused, as the folder request is then not made.
    int foldersStatus;
    // The only error record expected, with the HTTP status in brackets.
    std::string record;
    // The whole sequence, which shows where the push stopped.
    std::vector<std::string> requests;
};

class PushRefusalTest : public PeerDiscoveryTest,
                        public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PushRefusalTest, LoggedOnceAndNotRetried) {
    const RefusalCase& c = GetParam();
    // Picks the status by target: the device list gets its own and any other request the folders'
    // one. One step is run, so a second attempt within it would show up as an extra request or
    // record.
    m_server.setHandler([&](const RecordedRequest& request) {
        FakeResponse response;
        response.status =
            request.target == "/rest/config/devices" ? c.devicesStatus : c.foldersStatus;
        return response;
    });
    hear(broadcastOf(A));

    m_thread->recvBroadcastAndReConf();

    EXPECT_EQ(m_log.messages(log4cplus::ERROR_LOG_LEVEL), std::vector<std::string>{c.record});
    EXPECT_EQ(requestLines(m_server), c.requests);
}

// A 403 for the devices leaves one request. A 500 for the folders comes after the devices were
// taken, so there are two.
INSTANTIATE_TEST_SUITE_P(
    Cases, PushRefusalTest,
    ::testing::Values(
        RefusalCase{
            "Devices", 403, 200, "cannot put devices of syncthing! code:[403]", {kPutDevices}},
        RefusalCase{"Folders",
                    200,
                    500,
                    "cannot put folders of syncthing! code:[500]",
                    {kPutDevices, kPutFolders}}),
    CaseName());

// Checks only the two ends of the record, as the text between them is the exception's own. For
// attempt 0 the ends take 16 and 14 characters, so a record needs at least 31. This length test
// has to come first: it demands some text in the middle and keeps the subtraction in the last line
// from wrapping below zero.
bool isRetryRecord(const std::string& message, int retryCnt) {
    const std::string prefix = "catch exception:";
    const std::string suffix = ",retry cnt:[" + std::to_string(retryCnt) + "]";
    return message.size() > prefix.size() + suffix.size() && message.rfind(prefix, 0) == 0 &&
           message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Each cycle makes one attempt, so the broadcast is never held up by a Syncthing that
// does not answer yet.
TEST_F(PeerDiscoveryTest, PushRetriedOncePerCycleUntilSyncthingAcceptsConnections) {
    // Stopped before the first step, so the failures are of the connection and not refusals by
    // status, which would end the push.
    m_server.stop();
    hear(broadcastOf(A));
    // Three steps, three failed attempts numbered 0 to 2. One message is enough, as the peer
    // outlasts the four steps of this test.
    for (int cycle = 0; cycle < 3; ++cycle) m_thread->recvBroadcastAndReConf();
    ASSERT_TRUE(m_thread->pushPending());

    // Takes over the port the first server has given up, so the manager reaches it without any
    // change of its settings.
    FakeHttpServer lateServer(m_nRestPort);
    m_thread->recvBroadcastAndReConf();

    const std::vector<std::string> records = m_log.messages(log4cplus::INFO_LOG_LEVEL);
    // One record for the addition, three for the failed attempts and one for the success. An
    // ASSERT, as the lines below index up to 4.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0], added(A));
    for (int retryCnt = 0; retryCnt < 3; ++retryCnt) {
        EXPECT_TRUE(isRetryRecord(records[1 + retryCnt], retryCnt)) << records[1 + retryCnt];
    }
    EXPECT_EQ(records[4], "genSyncthingCfg done! total retry cnt:3");
    // The two lists once each: the failed attempts are not made up for one by one.
    EXPECT_EQ(lateServer.requestCount(), 2u);
    EXPECT_FALSE(m_thread->pushPending());
}

TEST_F(PeerDiscoveryTest, PushGivenUpAfterSixtyAttemptsUntilTheNextChange) {
    m_server.stop();
    hear(broadcastOf(A));
    for (int cycle = 0; cycle < 60; ++cycle) {
        // Heard in each cycle, so the peer does not fall silent. Its removal would be a change and
        // disturb the count of attempts.
        hear(broadcastOf(A));
        m_thread->recvBroadcastAndReConf();
    }
    EXPECT_FALSE(m_thread->pushPending());
    // Attempts are numbered from 0, so the sixtieth carries 59.
    EXPECT_TRUE(isRetryRecord(m_log.messages(log4cplus::INFO_LOG_LEVEL).back(), 59));
    EXPECT_EQ(m_log.messages(log4cplus::WARN_LOG_LEVEL),
              std::vector<std::string>{
                  "syncthing did not answer 60 attempts to take the device and folder lists: "
                  "they are pushed again at the next change of the peers"});

    m_log.clear();
    // A known peer heard again is no change of the peers, so the abandoned push must not start
    // anew.
    hear(broadcastOf(A));
    m_thread->recvBroadcastAndReConf();
    EXPECT_TRUE(m_log.messages(log4cplus::INFO_LOG_LEVEL).empty()) << "no attempt without a change";
}

TEST_F(PeerDiscoveryTest, FailedDeleteIsLoggedAndThePeerDroppedAnyway) {
    // Only the DELETE is refused; both lists are accepted, so the one error record must come from
    // the removal.
    m_server.setHandler([](const RecordedRequest& request) {
        FakeResponse response;
        response.status = request.method == "DELETE" ? 404 : 200;
        return response;
    });
    hear(broadcastOf(A));
    // The removal falls in the seventh step. The eighth shows that a refused DELETE is not
    // repeated, as a second error record would fail the comparison below.
    for (int cycle = 0; cycle < 8; ++cycle) m_thread->recvBroadcastAndReConf();

    EXPECT_EQ(m_log.messages(log4cplus::ERROR_LOG_LEVEL),
              std::vector<std::string>{"cannot delete deviceId:[" + A + "]! code:[404]"});
    EXPECT_TRUE(m_thread->peers().lastHeard().empty());
    EXPECT_EQ(lastBodyOf(m_server, kPutDevices), "[" + deviceJson(kOwnId) + "]");
}

// A silent peer leaves the table at once; a DELETE that cannot reach Syncthing stays
// due and is made in a later cycle, after the push that no longer lists the peer.
TEST_F(PeerDiscoveryTest, UnreachableDeleteIsMadeInALaterCycle) {
    hear(broadcastOf(B));
    m_thread->recvBroadcastAndReConf();
    hear(broadcastOf(A));
    // B was heard in step 0 and A before step 1. After step 5 both are still within their time,
    // and step 6 is the first without B.
    for (int cycle = 1; cycle < 6; ++cycle) m_thread->recvBroadcastAndReConf();
    ASSERT_EQ(peerIds(m_thread->peers()), (std::set<std::string>{A, B}));
    m_thread->recvBroadcastAndReConf();  // B falls silent: its removal waits a cycle for others
    EXPECT_EQ(peerIds(m_thread->peers()), std::set<std::string>{A});
    m_server.stop();

    // Renews A, which was last heard before step 1 and would otherwise leave in this step and add
    // a second removal.
    hear(broadcastOf(A));
    m_thread->recvBroadcastAndReConf();
    // The push cannot connect, so B's DELETE stays queued although B has already left the table.
    EXPECT_EQ(m_thread->peers().pendingRemovals(), std::deque<std::string>{B});

    FakeHttpServer restarted(m_nRestPort);
    // Drops the record of the failed attempt, so that only the successful step is compared below.
    m_log.clear();
    hear(broadcastOf(A));
    m_thread->recvBroadcastAndReConf();
    EXPECT_TRUE(m_thread->peers().pendingRemovals().empty());
    // The lists go out first and the DELETE follows in the same step, when the pushed lists no
    // longer name B.
    EXPECT_EQ(requestLines(restarted),
              (std::vector<std::string>{kPutDevices, kPutFolders, deleteOf(B)}));
    // The total is 1 for the single step made while the server was down.
    EXPECT_EQ(m_log.messages(log4cplus::INFO_LOG_LEVEL),
              std::vector<std::string>{"genSyncthingCfg done! total retry cnt:1"});
}

// The removal at the head waits for Syncthing, once per cycle; after the last attempt
// the device is left to Syncthing's configuration and the next removal comes up.
TEST_F(PeerDiscoveryTest, UnreachableDeleteGivenUpAfterSixtyAttempts) {
    hear(broadcastOf(B));
    // Six steps leave B in the table. The server is stopped just before the step that removes it,
    // so no attempt at the removal can succeed.
    for (int cycle = 0; cycle < 6; ++cycle) m_thread->recvBroadcastAndReConf();
    m_server.stop();

    // One step short of the limit: the removal must still be queued, with no warning yet.
    for (int cycle = 0; cycle < 59; ++cycle) m_thread->recvBroadcastAndReConf();
    EXPECT_EQ(m_thread->peers().pendingRemovals(), std::deque<std::string>{B});
    EXPECT_TRUE(m_log.messages(log4cplus::WARN_LOG_LEVEL).empty());

    // The sixtieth attempt is the last. It empties the queue although Syncthing never took the
    // DELETE, so a removal behind it would not be blocked for good.
    m_thread->recvBroadcastAndReConf();
    EXPECT_TRUE(m_thread->peers().pendingRemovals().empty());
    // Looks for this one warning and leaves room for others at the same level.
    EXPECT_TRUE(
        m_log.contains(log4cplus::WARN_LOG_LEVEL,
                       "syncthing did not answer 60 attempts to remove device id:[" + B +
                           "]: it stays in syncthing's configuration until the next start"));
}

}  // namespace
}  // namespace syncthing_test
