// The verdict of vantrel-status on a node in each state that decides it, against the
// stand-in Syncthing; and its time limit when Syncthing hangs.
#include "status/NodeStatus.h"
#include "status/StatusText.h"

#include "StatusTestNode.h"
#include "platform/SysInfo.h"
#include "tests/fakes/FakePlatform.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace {

using statustests::kNode3Id;
using statustests::kOwnId;
using statustests::StatusTestNode;
using testutils::FakeResponse;
using Clock = std::chrono::steady_clock;

// Runs collectNodeStatus against a temporary node whose Syncthing, service lock, status file and
// alarm journal the tests control through StatusTestNode. Each test builds the node, changes what
// it is about, and only then calls collect(), which reads the state as it stands at that moment. A
// table of cases covers the exit code and first reason; the single tests look at the report's
// fields, the time limits and the text. A second table checks whether a folder's figures come from
// the service's tally or from the disk.
constexpr int64_t kHourMs = 3600 * 1000;

// The deadline is counted from this call, so time spent on arranging a node does not use up the
// budget for Syncthing's answers.
CStatusReportDTO collect() {
    boost::shared_ptr<CSysInfoInterface> sysInfo;
    createSysInfoInstance(sysInfo);
    return collectNodeStatus(*sysInfo, Clock::now() + kSyncthingTimeBudget);
}

// Used as the failure message, so a wrong verdict shows all of its reasons and not only the first.
std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& text : texts) all += text + "\n";
    return all;
}

// A plant file whose summary of `node` says docs is catching up.
std::string plantFileCatchingUp(const std::string& node) {
    // The stamps are 1 ms after the epoch, yet the FolderCatchingUp case expects the entry to
    // count: the age of the summary does not matter for this finding.
    return "{\"periodS\":5,\"writtenMs\":1,\"nodes\":{\"" + node +
           "\":{\"receivedMs\":1,\"summary\":{\"node\":\"" + node +
           "\",\"verdict\":\"WARNING\",\"timeMs\":1,\"catchingUp\":[\"docs\"]}}}}";
}

struct SVerdictCase {
    const char* name;
    // Runs on a node that is healthy so far, after its construction and before the report is
    // collected.
    std::function<void(StatusTestNode&)> arrange;
    int exitCode;
    const char* reason;  // a part of the first reason; empty: no reason at all
};

// GoogleTest builds the test's name from this, so the names in the table must be unique and hold
// only letters, digits and underscores.
std::string nameOf(const testing::TestParamInfo<SVerdictCase>& info) { return info.param.name; }
// GoogleTest finds this by the argument's type; without it a failing case would be printed as raw
// bytes.
void PrintTo(const SVerdictCase& c, std::ostream* out) { *out << c.name; }

const std::string kDocsStatus = "/rest/db/status?folder=docs";
const std::string kDocsCompletion = "/rest/db/completion?folder=docs";

// The cases stand roughly by outcome: no finding, then WARNING, CRITICAL and UNKNOWN, with near
// misses that stay OK beside the finding they resemble. The heartbeat cases show such a pair: one
// 2500 ms old is accepted, one 3500 ms old is reported as "3 s ago", in whole seconds cut down,
// and a node with no heartbeat (-1) is not faulted for it. To add a case, change one thing on the
// healthy node, so that the first reason can have one source only.
const SVerdictCase kVerdictCases[] = {
    {"Healthy", [](StatusTestNode&) {}, 0, ""},
    {"OldConflictOnly",
     [](StatusTestNode& node) { node.appendAlarm(1061, 0, "node1_fileConflicts", 25 * kHourMs); },
     0, ""},
    {"HealthAlarmCleared",
     [](StatusTestNode& node) {
         node.appendAlarm(1062, 0, "node1_syncthingDown", 2 * kHourMs);
         // The clear carries the same code and name as the raise and is an hour younger, so the
         // alarm no longer stands.
         node.appendAlarm(1062, 1, "node1_syncthingDown", kHourMs);
     },
     0, ""},

    {"PeerNotConnected",
     [](StatusTestNode& node) {
         // node3 is left out of the answer altogether, not listed as disconnected; a peer that
         // Syncthing does not mention counts as not connected.
         node.answer("/rest/system/connections",
                     "{\"connections\":{\"" + statustests::kNode2Id +
                         "\":{\"connected\":true,\"address\":\"10.99.0.2:22000\"}}}");
     },
     1, "peer node3 not connected"},
    {"FolderSyncing",
     [](StatusTestNode& node) {
         node.answer(kDocsStatus,
                     "{\"state\":\"syncing\",\"needTotalItems\":3,"
                     "\"needBytes\":1024,\"globalBytes\":4096}");
     },
     1, "folder docs syncing"},
    {"FolderIdleWithItemsNeeded",
     [](StatusTestNode& node) {
         // The state is idle and no bytes are missing, so the two needed items alone must lead to
         // the warning.
         node.answer(kDocsStatus,
                     "{\"state\":\"idle\",\"needTotalItems\":2,\"needBytes\":0,"
                     "\"globalBytes\":4096}");
     },
     1, "folder docs needs 2 items"},
    {"PeerBehind",
     [](StatusTestNode& node) {
         // Three different answers: the folder without a device, then one per peer. Only node3's
         // figure may end up in the reason, so 80 would show that the wrong one was used.
         node.answer(kDocsCompletion, "{\"completion\":80,\"needItems\":4}");
         node.answer(kDocsCompletion + "&device=" + statustests::kNode2Id,
                     "{\"completion\":100,\"needItems\":0}");
         // 60.06 is expected as 60.0, while rounding to one decimal would give 60.1: the figure is
         // cut down, not rounded.
         node.answer(kDocsCompletion + "&device=" + kNode3Id,
                     "{\"completion\":60.06,\"needItems\":4}");
     },
     1, "folder docs 60.0% complete on node3"},
    // The service says in its own summary which folders take the plant's state.
    {"FolderCatchingUp",
     [](StatusTestNode& node) {
         node.root().writeFile("data/run/plant.json", plantFileCatchingUp("node1"));
     },
     1, "folder docs catching up"},
    {"AnotherNodeCatchingUp",
     [](StatusTestNode& node) {
         // The same plant file, but the entry belongs to node2; this node's verdict takes only the
         // entry under its own name.
         node.root().writeFile("data/run/plant.json", plantFileCatchingUp("node2"));
     },
     0, ""},
    // A conflict alarm alone is no finding; a conflict copy present is one, however old.
    {"ConflictAlarmAlone",
     [](StatusTestNode& node) { node.appendAlarm(1061, 0, "node1_fileConflicts", kHourMs); }, 0,
     ""},
    {"UnresolvedConflictCopy",
     [](StatusTestNode& node) {
         // The folder has to exist on disk, because with no tally from the service the copies are
         // found by walking it.
         const std::string docs = node.root().dataDir() + "/docs";
         std::filesystem::create_directories(docs + "/sub");
         // Placed in a subfolder, so the walk has to go below the top of the folder to find it.
         std::ofstream(docs + "/sub/hello.sync-conflict-20261218-091500-ABCDEFG.txt") << "x";
         // Has the word "conflict" in its name but not the ".sync-conflict-" part, so the count
         // must stay at 1.
         std::ofstream(docs + "/a conflict of words.txt") << "not a copy";
         node.answer("/rest/config/folders",
                     "[{\"id\":\"docs\",\"path\":\"" + docs + "\",\"devices\":[]}]");
     },
     1, "1 unresolved conflict copy in docs (vantrel-ctl conflicts docs)"},

    {"ServiceKilled", [](StatusTestNode& node) { node.releaseLock(); }, 2,
     "service not running (pid"},
    {"ServiceStopped",
     [](StatusTestNode& node) {
         // Differs from ServiceKilled in the status file: here it says the service is not running,
         // as after an orderly stop, while there it still claims a running one.
         node.releaseLock();
         node.writeStatusFile(false);
     },
     2, "service not running"},
    {"ServiceNotYetReportedRunning", [](StatusTestNode& node) { node.writeStatusFile(false); }, 2,
     "has not reported running"},
    {"ServiceNotCycling", [](StatusTestNode& node) { node.writeStatusFile(true, 3500); }, 2,
     "service not cycling (last heartbeat 3 s ago)"},
    {"ServiceCyclingLate", [](StatusTestNode& node) { node.writeStatusFile(true, 2500); }, 0, ""},
    {"ServiceWithoutHeartbeat", [](StatusTestNode& node) { node.writeStatusFile(true, -1); }, 0,
     ""},
    {"SyncthingDown", [](StatusTestNode& node) { node.syncthing().stop(); }, 2,
     "Syncthing not answering: GET /rest/system/status to 127.0.0.1:8384 failed while connecting"},
    {"SyncthingRefusesTheKey",
     [](StatusTestNode& node) { node.answer("/rest/system/status", "Forbidden", 403); }, 2,
     "Syncthing not answering: GET /rest/system/status answered HTTP 403"},
    {"SyncthingAnswersNonsense",
     [](StatusTestNode& node) { node.answer("/rest/config/folders", "[{\"id\":"); }, 2,
     "Syncthing not answering: GET /rest/config/folders: invalid JSON"},
    {"FolderInError",
     [](StatusTestNode& node) {
         // The error text that Syncthing gives is expected behind the folder's name in the reason.
         node.answer(kDocsStatus, "{\"state\":\"error\",\"error\":\"folder path missing\"}");
     },
     2, "folder docs in error: folder path missing"},
    {"HealthAlarmRaised",
     [](StatusTestNode& node) {
         node.appendAlarm(1064, 0, "node1_peerUnreachable_" + kNode3Id, kHourMs);
         // Clears are matched to the alarm they name, so this one, though later in the journal,
         // leaves the raised 1064 standing.
         node.appendAlarm(1062, 1, "node1_syncthingDown", kHourMs);  // another alarm's clear
     },
     2, "alarm node1_peerUnreachable_NODE3CC"},

    {"ExpectedNodeNotConnected",
     [](StatusTestNode& node) { node.expectNodes("node1,node2,node3,node4"); }, 1,
     "expected node node4 not connected"},
    {"NoExpectedNodeConnected", [](StatusTestNode& node) { node.expectNodes("node4,node5"); }, 2,
     "none of the expected nodes connected"},
    {"ExpectedNodesAllConnected",
     [](StatusTestNode& node) { node.expectNodes("node1,node2,node3"); }, 0, ""},

    {"BadSettings",
     [](StatusTestNode& node) {
         // Settings that do not load give UNKNOWN, exit code 3, and not a verdict on the node,
         // which is otherwise healthy.
         node.root().writeFile("cfg/platform/vantrel.conf", "[syncthing]\napi_kee = x\n");
     },
     3, "settings: "},
    {"NoSystemInformation", [](StatusTestNode&) { fakes::state().nodeInfoResult = 1; }, 3,
     "system information: "},
    {"UnreadableStatusFile",
     [](StatusTestNode& node) { node.root().writeFile("data/run/vantrel.status", "{\"pid\":"); }, 3,
     "status file: "},
    {"UnreadableAlarmJournal",
     [](StatusTestNode& node) {
         // The file must go first, as no directory can be made at a path that a file holds. A
         // directory there cannot be read as a journal, whatever rights the user running the tests
         // has.
         std::filesystem::remove(node.root().dataDir() + "/alarm/alarms.jsonl");
         std::filesystem::create_directory(node.root().dataDir() + "/alarm/alarms.jsonl");
     },
     3, "alarm journal: "},
};

class NodeStatusVerdictTest : public testing::TestWithParam<SVerdictCase> {};

TEST_P(NodeStatusVerdictTest, ExitStatusAndFirstReason) {
    StatusTestNode node;
    GetParam().arrange(node);
    const CStatusReportDTO report = collect();
    // Indexed by the exit code, so the status word and the code are tied together: 2 must come
    // with "CRITICAL".
    static const char* const names[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    EXPECT_EQ(report.exitCode, GetParam().exitCode) << joined(report.reasons);
    EXPECT_EQ(report.status, names[GetParam().exitCode]);
    if (*GetParam().reason == '\0') {
        // An OK verdict must not carry any reason, so a finding that fails to raise the exit code
        // is caught here too.
        EXPECT_TRUE(report.reasons.empty()) << joined(report.reasons);
    } else {
        // An ASSERT, because front() on an empty list is undefined.
        ASSERT_FALSE(report.reasons.empty());
        // The case's finding must be the first reason; further ones may follow it. A part of the
        // text is enough, which leaves out what changes from run to run, such as the pid.
        EXPECT_NE(report.reasons.front().find(GetParam().reason), std::string::npos)
            << joined(report.reasons);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NodeStatusVerdictTest, testing::ValuesIn(kVerdictCases), nameOf);

TEST(NodeStatusTest, HealthyNodeReportsEveryPeerAndFolder) {
    StatusTestNode node;
    const CStatusReportDTO report = collect();

    EXPECT_EQ(report.node.name, "node1");
    EXPECT_EQ(report.node.root, node.root().path());
    EXPECT_EQ(report.service.running, true);
    // The test process holds the service's lock itself, so its own pid is the holder's.
    EXPECT_EQ(report.service.lockHolderPid, ::getpid());
    // Stops the test before the dereferences below if there is no Syncthing part.
    ASSERT_TRUE(report.syncthing);
    EXPECT_EQ(report.syncthing->deviceId, kOwnId);
    EXPECT_EQ(report.syncthing->version, "v1.19.2");
    // The size is asserted before the two peers are read by index.
    ASSERT_EQ(report.peers.size(), 2u) << "this node's own device is not a peer";
    EXPECT_EQ(report.peers[0].name, "node2") << "sorted by name";
    EXPECT_EQ(report.peers[0].shortId, "NODE2BB");
    EXPECT_EQ(report.peers[0].address, "10.99.0.2:22000");
    EXPECT_EQ(report.peers[0].lastSeenAgoS, report.peers[1].lastSeenAgoS)
        << "the same moment in two time zones";
    ASSERT_EQ(report.folders.size(), 1u);
    EXPECT_EQ(report.folders[0].path, "/srv/docs");
    EXPECT_EQ(report.folders[0].completion, 100.0);
    // A folder lists only the peers that are behind, so a complete one has none.
    EXPECT_TRUE(report.folders[0].peers.empty());
    for (const auto& request : node.syncthing().requests()) {
        EXPECT_EQ(request.header("X-API-Key"), statustests::kApiKey) << request.target;
        EXPECT_EQ(request.method, "GET") << "it changes nothing";
    }
}

TEST(NodeStatusTest, ABehindPeerIsListedUnderItsFolder) {
    StatusTestNode node;
    node.answer(kDocsCompletion, "{\"completion\":80,\"needItems\":4}");
    node.answer(kDocsCompletion + "&device=" + statustests::kNode2Id,
                "{\"completion\":100,\"needItems\":0}");
    node.answer(kDocsCompletion + "&device=" + kNode3Id, "{\"completion\":60,\"needItems\":4}");

    const CStatusReportDTO report = collect();
    ASSERT_EQ(report.folders.size(), 1u);
    // node2 answers 100 with nothing needed and is left out; node3 with 60 and four items is kept.
    ASSERT_EQ(report.folders[0].peers.size(), 1u) << "only the peer that differs";
    EXPECT_EQ(report.folders[0].peers[0].name, "node3");
    EXPECT_EQ(report.folders[0].peers[0].needItems, 4);
    for (const auto& request : node.syncthing().requests()) {
        EXPECT_EQ(request.target.find("device=" + kOwnId), std::string::npos)
            << "not asked about itself";
    }
}

TEST(NodeStatusTest, AFolderBehindHereSaysWhatItStillNeeds) {
    StatusTestNode node;
    node.answer(kDocsStatus,
                "{\"state\":\"syncing\",\"needTotalItems\":3,\"needBytes\":1024,"
                "\"globalBytes\":4096}");
    const CStatusReportDTO report = collect();
    ASSERT_EQ(report.folders.size(), 1u);
    EXPECT_EQ(report.folders[0].needItems, 3);
    EXPECT_EQ(report.folders[0].needBytes, 1024);
    // 1024 of 4096 bytes are missing, so 3072 are here: 3072 / 4096 = 75 %.
    EXPECT_EQ(report.folders[0].completion, 75.0);
}

// The page lists them by name; a folder full of them does not make the report unbounded.
TEST(NodeStatusTest, ConflictCopiesAreCountedAllAndNamedUpToTheLimit) {
    StatusTestNode node;
    const std::string docs = node.root().dataDir() + "/docs";
    std::filesystem::create_directories(docs + "/sub");
    // Numbers 10 to 34 make 25 copies. All have two digits, so sorting by name gives the same
    // order as sorting by number.
    for (int i = 10; i < 35; ++i) {
        std::ofstream(docs + "/sub/f" + std::to_string(i) + ".sync-conflict-20261218-091500-ABCDEFG.txt")
            << "x";
    }
    // Must not be counted: the total below stays at 25.
    std::ofstream(docs + "/a conflict of words.txt") << "not a copy";
    node.answer("/rest/config/folders", "[{\"id\":\"docs\",\"path\":\"" + docs + "\",\"devices\":[]}]");
    const CStatusReportDTO report = collect();
    ASSERT_EQ(report.folders.size(), 1u);
    EXPECT_EQ(report.folders[0].conflicts, 25);
    // The count covers all 25 while the list stops at the limit. The names are sorted before the
    // cut, so f10 to f29, twenty of them, are kept and f30 to f34 are dropped.
    ASSERT_EQ(report.folders[0].conflictCopies.size(), kMostConflictCopiesNamed);
    EXPECT_EQ(report.folders[0].conflictCopies.front(),
              "sub/f10.sync-conflict-20261218-091500-ABCDEFG.txt");
    EXPECT_EQ(report.folders[0].conflictCopies.back(),
              "sub/f29.sync-conflict-20261218-091500-ABCDEFG.txt");
}

// The service starts no Syncthing on a single node: nothing there is unhealthy.
TEST(NodeStatusTest, SingleNodeIsOkWithoutAskingSyncthing) {
    StatusTestNode node;
    // A loopback address in this place is what makes the report treat the node as a single one.
    fakes::state().node.addresses[1] = "127.0.0.1";
    // With Syncthing stopped, any attempt to ask it would fail and show up as a reason.
    node.syncthing().stop();
    const CStatusReportDTO report = collect();
    EXPECT_EQ(report.exitCode, 0) << joined(report.reasons);
    EXPECT_TRUE(report.node.singleNode);
    // The Syncthing part is absent altogether, which differs from one that is present with
    // answering set to false.
    EXPECT_FALSE(report.syncthing);
    const std::string text = formatStatusText(report, false);
    EXPECT_EQ(text.substr(0, text.find('\n')), "VANTREL OK - single node: nothing to synchronise");
}

TEST(NodeStatusTest, KilledServiceReadsAsNotRunning) {
    StatusTestNode node;
    node.releaseLock();  // the status file still says running, as a killed service leaves it
    const CStatusReportDTO report = collect();
    EXPECT_EQ(report.service.running, false);
    // The two flags have different sources: running follows the lock, statusRunning repeats what
    // the file says. Only the lock shows that the service is gone.
    EXPECT_EQ(report.service.statusRunning, true);
    EXPECT_FALSE(report.service.lockHolderPid);
}

// A Syncthing that accepts connections and never answers costs one call's time limit.
TEST(NodeStatusTest, HangingSyncthingIsGivenUpOnInTime) {
    StatusTestNode node;
    node.answerEverything(FakeResponse::silence());
    const auto started = Clock::now();
    const CStatusReportDTO report = collect();
    const auto took = Clock::now() - started;

    // The upper bound fails if the collection goes on to wait out its other requests one after
    // another once the first has timed out.
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    EXPECT_GE(took, std::chrono::milliseconds(900)) << "the call was given its time";
    EXPECT_EQ(report.exitCode, 2);
    ASSERT_TRUE(report.syncthing);
    // The part is present but marked as not answering, so the text can still give the error; its
    // absence would mean a single node.
    EXPECT_FALSE(report.syncthing->answering);
    EXPECT_NE(report.syncthing->error->find("no complete answer within"), std::string::npos)
        << *report.syncthing->error;
    EXPECT_EQ(report.service.running, true) << "what is known is still reported";
}

// Slow answers, each within the call's limit, run into the common deadline; what was
// answered before it is kept.
TEST(NodeStatusTest, SlowSyncthingIsCutOffAtTheDeadline) {
    StatusTestNode node;
    std::string folders;  // more folders than there is time to ask about
    // Builds f0 to f9, with a comma before every entry but the first.
    for (int i = 0; i < 10; ++i)
        folders += std::string(i ? "," : "") + "{\"id\":\"f" + std::to_string(i) + "\"}";
    node.syncthing().setHandler([&folders](const testutils::RecordedRequest& request) {
        // Far below the time limit of a single call, which the test above shows to be at least 900
        // ms, so here only the common deadline can end the collection.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a slow Syncthing
        FakeResponse response;
        if (request.target == "/rest/system/status") {
            response.body = "{\"myID\":\"" + kOwnId + "\"}";
        } else if (request.target == "/rest/config/folders") {
            response.body = "[" + folders + "]";
        } else if (request.target == "/rest/config/devices") {
            response.body = "[]";
        } else if (request.target.rfind("/rest/db/", 0) == 0) {
            // One body serves both the status and the completion requests, as both paths begin
            // with /rest/db/ and each reader finds its field in it.
            response.body = "{\"state\":\"idle\",\"completion\":100}";
        } else {
            response.body = "{}";
        }
        return response;
    });
    const auto started = Clock::now();
    const CStatusReportDTO report = collect();
    const auto took = Clock::now() - started;

    // The collection may end up to 100 ms early, the length of one answer, but must otherwise use
    // its budget; the 300 ms on the other side leave room for a call that is cut off and for a
    // busy machine.
    EXPECT_GE(took, kSyncthingTimeBudget - std::chrono::milliseconds(100));
    EXPECT_LT(took, kSyncthingTimeBudget + std::chrono::milliseconds(300));
    ASSERT_TRUE(report.syncthing);
    // A single request cut off by the deadline is enough to count Syncthing as not answering, and
    // so to give CRITICAL, though earlier answers are in the report.
    EXPECT_FALSE(report.syncthing->answering);
    EXPECT_EQ(report.syncthing->deviceId, kOwnId) << "answered before the deadline";
    EXPECT_FALSE(report.folders.empty()) << "answered before the deadline";
    EXPECT_EQ(report.exitCode, 2);
}

// Where the folders' conflict copies and kept files come from: the tally the running
// service published, else a walk of the folder. On disk: one copy, one kept file of 4
// bytes; the tally says 3 copies and 7 kept files of 70 bytes.
struct SFiguresCase {
    const char* name;
    std::optional<int64_t> tallyPid;  // the pid the tally names; none: no tally
    // False releases the lock before the report is collected; a tally already written stays on
    // disk.
    bool serviceRuns;
    // The expected figures show their source: 1, 1 and 4 can come only from the disk, 3, 7 and 70
    // only from the tally. A mix of the two would fail.
    int64_t conflicts;
    int64_t keptFiles;
    int64_t keptBytes;
};

class FolderFiguresTest : public testing::TestWithParam<SFiguresCase> {};

TEST_P(FolderFiguresTest, FromTheRunningServiceOrFromTheFolder) {
    const SFiguresCase& c = GetParam();
    StatusTestNode node;
    const std::string docs = node.root().dataDir() + "/docs";
    // The kept files lie in .stversions, the conflict copy outside it, so each kind is counted
    // from its own place.
    std::filesystem::create_directories(docs + "/.stversions");
    std::ofstream(docs + "/hello.sync-conflict-20261218-091500-ABCDEFG.txt") << "x";
    // Four characters without a line break, hence the 4 bytes expected from the disk.
    std::ofstream(docs + "/.stversions/gone.txt") << "kept";
    node.answer("/rest/config/folders", "[{\"id\":\"docs\",\"path\":\"" + docs + "\",\"devices\":[]}]");
    if (c.tallyPid) {
        // The tally names the process that wrote it. It counts only if that is the pid holding the
        // service's lock, which in these tests is the test process.
        node.root().writeFile(
            "data/run/folder_tally.json",
            "{\"writtenMs\":1,\"pid\":" + std::to_string(*c.tallyPid) +
                ",\"folders\":{\"docs\":{\"conflictCopies\":[\"a.sync-conflict-20261218-091500-"
                "ABCDEFG\",\"b.sync-conflict-20261218-091500-ABCDEFG\",\"c.sync-conflict-"
                "20261218-091500-ABCDEFG\"],\"keptFiles\":7,\"keptBytes\":70}}}");
    }
    // Done after the tally is written, as when a service ends and leaves its file behind: the pid
    // in it still matches, but nobody holds the lock, so the folder is walked.
    if (!c.serviceRuns) node.releaseLock();
    const CStatusReportDTO report = collect();
    ASSERT_EQ(report.folders.size(), 1u);
    EXPECT_EQ(report.folders[0].conflicts, c.conflicts);
    EXPECT_EQ(report.folders[0].keptFiles, c.keptFiles);
    EXPECT_EQ(report.folders[0].keptBytes, c.keptBytes);
}

// A counterpart of nameOf for this table, needed because the parameter type is another one.
std::string figuresName(const testing::TestParamInfo<SFiguresCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderFiguresTest,
    testing::Values(SFiguresCase{"TheRunningServicesTally", ::getpid(), true, 3, 7, 70},
                    SFiguresCase{"ATallyOfAnotherProcess", 1, true, 1, 1, 4},
                    SFiguresCase{"TheServiceDown", ::getpid(), false, 1, 1, 4},
                    SFiguresCase{"NoTally", std::nullopt, true, 1, 1, 4}),
    figuresName);

}  // namespace
