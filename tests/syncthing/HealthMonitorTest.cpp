// The health alarms: Syncthing gone quiet (1062), a folder in error (1063), a peer
// whose connection stays down (1064). The monitor runs against the in-process
// stand-in for Syncthing's REST interface with a clock the test moves; the last
// cases drive it through the manager's cycle.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "MngThreadTestSupport.h"
#include "RecordedAlarm.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/folders/FolderGuard.h"
#include "syncthing/health/HealthMonitor.h"
#include "tests/testutils/FakeHttpServer.h"

namespace syncthing_test {
namespace {

using syncthing_test::operator<<;

using namespace std::chrono_literals;
using testutils::FakeHttpServer;
using testutils::FakeResponse;
using testutils::RecordedRequest;
using Clock = CHealthMonitor::Clock;

// The node as each alarm text shows it, put together from the "node1" and "Control room A" that
// makeMonitor() gives to CAlarmTexts. The keys below start with "node1" alone, so the two places
// must change together.
const char* const kNode = "node1(Control room A)";
const int kRaise = qor_idlfile::ALM_STYLE_DEFAULT;
const int kClear = qor_idlfile::ALM_STYLE_CLEAR;

// Builds the expected record in Alarm's member order: status, style, key, text. Tests compare
// whole records, so one wrong byte in the key or text fails them.
Alarm raised(int status, const std::string& keyIdTag, const std::string& text) {
    return {status, kRaise, keyIdTag, text};
}

// A clear must repeat the status, key and text of the raise and differ in its style alone. The
// tests therefore also catch a clear whose text was built afresh from newer data, such as a
// changed folder error.
Alarm cleared(const Alarm& alarm) { return {alarm.status, kClear, alarm.keyIdTag, alarm.text}; }

Alarm syncthingDown() {
    return raised(1062, "node1_syncthingDown", std::string("同步服务无响应 ") + kNode);
}

// The folder id follows the node without a separator. For "docs" in error "e" the text ends in
// "node1(Control room A)docs: e", and the key is "node1_folderError_docs".
Alarm folderError(const std::string& folderId, const std::string& error) {
    return raised(1063, "node1_folderError_" + folderId,
                  "同步目录异常 " + std::string(kNode) + folderId + ": " + error);
}

// The key holds the device id while the text holds the shown name, so two peers of one name would
// still have separate alarms.
Alarm peerUnreachable(const std::string& deviceId, const std::string& shownName) {
    return raised(1064, "node1_peerUnreachable_" + deviceId,
                  "同步节点不可达 " + std::string(kNode) + shownName);
}

FakeResponse ok(const std::string& body) {
    FakeResponse response;
    response.body = body;
    return response;
}

// Syncthing's answers to the health checks, set by the test; anything else is 404.
class SyncthingStandIn {
public:
    SyncthingStandIn() {
        // The handler is set in the constructor's body, when the mutex and the map it reads
        // already exist.
        m_server.setHandler([this](const RecordedRequest& request) { return answer(request); });
    }

    unsigned short port() const { return m_server.port(); }
    FakeHttpServer& server() { return m_server; }

    // Both strings go into the JSON as they stand, so a caller must pass them already escaped: a
    // line break is written "\\n" in the C++ source. An empty error leaves the member out
    // altogether instead of sending an empty one.
    void setFolderState(const std::string& folderId, const std::string& state,
                        const std::string& error = std::string()) {
        const std::string errorMember = error.empty() ? "" : ",\"error\":\"" + error + "\"";
        setAnswer("/rest/db/status?folder=" + folderId,
                  ok("{\"state\":\"" + state + "\"" + errorMember + ",\"needTotalItems\":0}"));
    }

    // Lists the ids of `up` as connected and those of `down` as not. A peer in neither set is
    // missing from the answer, which is a different case from being listed as down, though the
    // monitor is expected to treat both alike.
    void setConnected(const std::set<std::string>& up, const std::set<std::string>& down) {
        std::string devices;
        const std::pair<const std::set<std::string>*, const char*> groups[] = {{&up, "true"},
                                                                               {&down, "false"}};
        for (const auto& ids : groups) {
            for (const std::string& id : *ids.first) {
                // The comma comes before each entry but the first, so two empty sets give the
                // valid answer {"connections":{}}.
                devices += (devices.empty() ? "" : ",") + ("\"" + id + "\":{\"connected\":") +
                           ids.second + ",\"address\":\"\"}";
            }
        }
        setAnswer("/rest/system/connections", ok("{\"connections\":{" + devices + "}}"));
    }

    void setAnswer(const std::string& target, FakeResponse response) {
        // The test changes answers while the server may be handling a request; answer() takes the
        // same lock to read the map.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mapAnswers[target] = std::move(response);
    }

    // The targets asked for, in order, by method.
    std::vector<std::string> targets(const std::string& method) const {
        std::vector<std::string> targets;
        for (const RecordedRequest& request : m_server.requests()) {
            if (request.method == method) targets.push_back(request.target);
        }
        return targets;
    }

private:
    FakeResponse answer(const RecordedRequest& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The whole target is compared, query and percent-encoding included. An answer for a
        // folder with special characters must be registered under its encoded form, or the request
        // falls through to the defaults below.
        const auto found = m_mapAnswers.find(request.target);
        if (found != m_mapAnswers.end()) return found->second;
        FakeResponse notFound;
        // A POST without a set answer succeeds, so a scan request needs no preparation and is
        // found through targets("POST"). For a GET, 404 is what a folder's status gives when
        // Syncthing does not know the folder.
        notFound.status = request.method == "POST" ? 200 : 404;
        return notFound;
    }

    std::mutex m_mutex;
    std::map<std::string, FakeResponse> m_mapAnswers;
    // Declared last and so destroyed first, while the map and mutex its handler uses still exist.
    FakeHttpServer m_server;
};

// A monitor of the folders "docs" and "logs" (directories with their markers, known
// to Syncthing and idle) and of the peers in m_peers, raising into m_alarms.
class HealthMonitorTest : public ::testing::Test {
protected:
    HealthMonitorTest() {
        for (const std::string folder : {"docs", "logs"}) {
            makeFolderDir(folder);
            m_syncthing.setFolderState(folder, "idle");
        }
        // An answer with no devices in it: a test that adds peers and sets no connections has them
        // all down from the first check.
        m_syncthing.setConnected({}, {});
    }

    // The monitor is made on first use, so a test can still add folders, or put a monitor with
    // another time limit into m_monitor, before its first cycle. After that cycle makeFolderDir()
    // comes too late to be part of the construction.
    CHealthMonitor& monitor() {
        if (!m_monitor) m_monitor = makeMonitor(kPollTimeLimit);
        return *m_monitor;
    }

    std::unique_ptr<CHealthMonitor> makeMonitor(std::chrono::milliseconds timeLimit) {
        // Stands in for the alarm service: each raise and clear is appended to m_alarms, so the
        // tests check order and number as well as content.
        auto sink = [this](qor_service::enAlarmStatus status, qor_idlfile::enAlmStyle style,
                           std::string keyIdTag, std::string text) {
            m_alarms.push_back({status, style, keyIdTag, text});
            return true;
        };
        SSyncthingApi api{
            std::make_shared<CSynctingRestOp>("127.0.0.1", m_syncthing.port(), timeLimit),
            std::make_shared<CJsonObjectMapper>(), kApiKey};
        // The peers are passed as a function, which reads m_peers anew at each call. Tests can
        // thus change the table under a running monitor.
        return std::make_unique<CHealthMonitor>(CAlarmTexts("node1", "Control room A"), sink, api,
                                                m_folders, [this] { return m_peers; });
    }

    std::string folderDir(const std::string& folderId) const {
        return m_root.dataDir() + "/sync/" + folderId;
    }

    void makeFolderDir(const std::string& folderId) {
        std::filesystem::create_directories(folderDir(folderId) + "/" + std::string(kFolderMarker));
        m_folders[folderId] = folderDir(folderId);
    }

    // One cycle at `seconds` after the start, whose event poll Syncthing answered or not.
    void cycleAt(double seconds, bool answered = true) {
        // Time is only an offset from m_start: the monitor is told the time and nothing sleeps, so
        // 200 s of cycles pass as fast as the calls run.
        const auto offset =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        monitor().onCycle(answered, m_start + offset);
    }

    // Cycles once a second from `from` to `to`, both included.
    void cyclesFromTo(int from, int to, bool answered = true) {
        for (int second = from; second <= to; ++second) cycleAt(second, answered);
    }

    static constexpr std::chrono::milliseconds kPollTimeLimit{800};

    testutils::TempRoot m_root;
    SyncthingStandIn m_syncthing;
    std::map<std::string, std::string> m_folders;
    PeerNames m_peers;
    std::vector<Alarm> m_alarms;
    const Clock::time_point m_start = Clock::now();
    // Declared last so that it is destroyed first: its sink and its peer function refer to
    // m_alarms and m_peers through the fixture.
    std::unique_ptr<CHealthMonitor> m_monitor;
};

// --- 1062: Syncthing does not answer ---

TEST_F(HealthMonitorTest, TenQuietCyclesRaiseSyncthingDownOnceAndAnAnswerClearsIt) {
    cyclesFromTo(0, 0);
    cyclesFromTo(1, 9, false);
    EXPECT_TRUE(m_alarms.empty()) << "nine quiet cycles are not enough";

    cyclesFromTo(10, 10, false);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{syncthingDown()}) << "raised 10 s after going quiet";

    cyclesFromTo(11, 60, false);
    EXPECT_EQ(m_alarms.size(), 1u) << "raised once however long it lasts";

    // Ten answered cycles leave room for the clear without fixing the cycle it comes in; the
    // comparison still demands exactly one.
    cyclesFromTo(61, 70);
    EXPECT_EQ(m_alarms, (std::vector<Alarm>{syncthingDown(), cleared(syncthingDown())}));
}

TEST_F(HealthMonitorTest, AnAnswerAmongQuietCyclesStartsTheCountAgain) {
    cyclesFromTo(1, 9, false);
    // One answered cycle after nine quiet ones. If it did not reset the count, the alarm would
    // come at 11 instead of at 20, the tenth quiet cycle of the second run.
    cyclesFromTo(10, 10);
    cyclesFromTo(11, 19, false);
    EXPECT_TRUE(m_alarms.empty());
    cyclesFromTo(20, 20, false);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{syncthingDown()});
}

TEST_F(HealthMonitorTest, QuietCyclesMakeNoHealthCalls) {
    cyclesFromTo(0, 0);
    // The answered cycle at 0 made a full check. Its requests are dropped so that the count below
    // covers the quiet cycles alone, a stretch in which checks would otherwise fall due at 5, 10
    // and so on up to 30.
    m_syncthing.server().clearRequests();
    cyclesFromTo(1, 30, false);
    EXPECT_EQ(m_syncthing.server().requestCount(), 0u);
}

// --- checks every 5 s ---

TEST_F(HealthMonitorTest, FoldersAndConnectionsAreCheckedEveryFiveSeconds) {
    cyclesFromTo(0, 14);
    // The order within a check matters here: connections first, then the folders in the map's
    // order, "docs" before "logs".
    const std::vector<std::string> expected{
        "/rest/system/connections", "/rest/db/status?folder=docs", "/rest/db/status?folder=logs"};
    std::vector<std::string> threeChecks;
    for (int check = 0; check < 3; ++check) {
        threeChecks.insert(threeChecks.end(), expected.begin(), expected.end());
    }
    EXPECT_EQ(m_syncthing.targets("GET"), threeChecks) << "checks at 0, 5 and 10 s";
    for (const RecordedRequest& request : m_syncthing.server().requests()) {
        EXPECT_EQ(request.header("X-API-Key"), std::optional<std::string>(kApiKey));
    }
}

// --- 1063: a folder in error ---

TEST_F(HealthMonitorTest, FolderInSyncthingsErrorStateOnTwoChecksIsRaisedOnceThenCleared) {
    cyclesFromTo(0, 4);
    // Set between the checks at 0 and 5, so 5 is the first check to see the error and 10 the
    // second.
    m_syncthing.setFolderState("docs", "error", "insufficient space on disk");
    cyclesFromTo(5, 9);
    EXPECT_TRUE(m_alarms.empty()) << "one check is not enough";

    cyclesFromTo(10, 10);
    const Alarm alarm = folderError("docs", "insufficient space on disk");
    EXPECT_EQ(m_alarms, std::vector<Alarm>{alarm}) << "raised on the second check";

    cyclesFromTo(11, 40);
    EXPECT_EQ(m_alarms.size(), 1u);

    m_syncthing.setFolderState("docs", "idle");
    // The next check is at 45, and a single healthy one is enough to clear, while raising takes
    // two.
    cyclesFromTo(41, 45);
    EXPECT_EQ(m_alarms, (std::vector<Alarm>{alarm, cleared(alarm)}));
    cyclesFromTo(46, 60);
    EXPECT_EQ(m_alarms.size(), 2u);
}

// Syncthing's words for a folder in error (JSON-escaped) and the text they are alarmed with.
struct ErrorWordsCase {
    const char* name;
    std::string syncthingWords;
    std::string alarmed;
};

class ErrorWordsTest : public HealthMonitorTest,
                       public ::testing::WithParamInterface<ErrorWordsCase> {};

TEST_P(ErrorWordsTest, AlarmTextEndsWithSyncthingsLastWord) {
    const ErrorWordsCase& c = GetParam();
    // The error is there from the start, so the checks at 0 and 5 are the two needed to raise it.
    m_syncthing.setFolderState("docs", "error", c.syncthingWords);
    cyclesFromTo(0, 5);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{folderError("docs", c.alarmed)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorWordsTest,
    ::testing::Values(
        ErrorWordsCase{"Plain", "insufficient space on disk", "insufficient space on disk"},
        ErrorWordsCase{"EndingInALineBreak",
                       "insufficient space in folder /data/docs (0.1 % < 1 %, 5.2 MB)\\n",
                       "insufficient space in folder /data/docs (0.1 % < 1 %, 5.2 MB)"},
        ErrorWordsCase{"EndingInSpacesAndCrLf", "folder path missing \\t\\r\\n",
                       "folder path missing"},
        ErrorWordsCase{"LineBreakInside", "first\\nsecond", "first\nsecond"}),
    CaseName());

TEST_F(HealthMonitorTest, ErrorOnOneCheckBetweenHealthyOnesRaisesNothing) {
    // The checks see idle at 0, error at 5, scanning at 10 and error at 15. That makes two errors
    // in all but never two in a row, and any state counted as healthy in between starts the count
    // again.
    cyclesFromTo(0, 0);
    m_syncthing.setFolderState("docs", "error", "e");
    cyclesFromTo(1, 5);
    m_syncthing.setFolderState("docs", "scanning");
    cyclesFromTo(6, 10);
    m_syncthing.setFolderState("docs", "error", "e");
    cyclesFromTo(11, 15);
    EXPECT_TRUE(m_alarms.empty());
}

// What breaks a folder's directory, the text it is alarmed with, and how it is mended.
struct BreakCase {
    const char* name;
    std::function<void(const std::string& dir)> breakIt;
    std::string error;
    std::function<void(const std::string& dir)> mend;
};

void removeDir(const std::string& dir) { std::filesystem::remove_all(dir); }
void restoreDir(const std::string& dir) {
    std::filesystem::create_directories(dir + "/" + std::string(kFolderMarker));
}

class DirectoryBreakTest : public HealthMonitorTest,
                           public ::testing::WithParamInterface<BreakCase> {};

// Syncthing still says "idle": it has not scanned the folder since.
TEST_P(DirectoryBreakTest, OwnLookRaisesWithSyncthingsWordsAndAScanFollowsTheMend) {
    const BreakCase& c = GetParam();
    cyclesFromTo(0, 2);
    c.breakIt(folderDir("docs"));
    cyclesFromTo(3, 12);
    const Alarm alarm = folderError("docs", c.error);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{alarm}) << "raised within 20 s";
    // A scan is not asked for while the directory is still broken, only once it is mended.
    EXPECT_TRUE(m_syncthing.targets("POST").empty());

    c.mend(folderDir("docs"));
    // The check at 15 finds the directory whole again; it clears the alarm and asks for the scan
    // in the same step.
    cyclesFromTo(13, 15);
    EXPECT_EQ(m_alarms, (std::vector<Alarm>{alarm, cleared(alarm)}));
    EXPECT_EQ(m_syncthing.targets("POST"), std::vector<std::string>{"/rest/db/scan?folder=docs"});
    cyclesFromTo(16, 30);
    EXPECT_EQ(m_syncthing.targets("POST").size(), 1u) << "one scan for one mend";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryBreakTest,
    ::testing::Values(BreakCase{"DirectoryRemoved", removeDir, "folder path missing", restoreDir},
                      BreakCase{"DirectoryReplacedByAFile",
                                [](const std::string& dir) {
                                    removeDir(dir);
                                    std::ofstream(dir) << "x";
                                },
                                "folder path not a directory",
                                [](const std::string& dir) {
                                    // The file has to go first, since create_directories cannot
                                    // make a directory where a file stands.
                                    std::filesystem::remove(dir);
                                    restoreDir(dir);
                                }},
                      BreakCase{"MarkerRemoved",
                                [](const std::string& dir) {
                                    removeDir(dir + "/" + std::string(kFolderMarker));
                                },
                                "folder marker missing", restoreDir}),
    CaseName());

TEST_F(HealthMonitorTest, SyncthingsErrorAfterTheMendKeepsTheAlarmUntilItIsIdle) {
    cyclesFromTo(0, 0);
    // Here both sources report the fault, the monitor's own look at the directory and Syncthing's
    // state, and they lead to one alarm, not two.
    removeDir(folderDir("docs"));
    m_syncthing.setFolderState("docs", "error", "folder path missing");
    cyclesFromTo(1, 10);
    const Alarm alarm = folderError("docs", "folder path missing");
    ASSERT_EQ(m_alarms, std::vector<Alarm>{alarm});

    restoreDir(folderDir("docs"));
    // At 15 the directory is mended but Syncthing still says "error", so the episode goes on. Both
    // must be healthy, which is first so at the check at 20.
    cyclesFromTo(11, 15);
    EXPECT_EQ(m_alarms.size(), 1u) << "Syncthing has not finished its scan";
    m_syncthing.setFolderState("docs", "idle");
    cyclesFromTo(16, 20);
    EXPECT_EQ(m_alarms, (std::vector<Alarm>{alarm, cleared(alarm)}));
}

TEST_F(HealthMonitorTest, FolderSyncthingDoesNotHaveYetNeedsNoMarker) {
    // Only the marker is removed and the directory stays. With a known folder this would raise
    // "folder marker missing" on the second check; the 404 is what holds it back.
    removeDir(folderDir("docs") + "/" + std::string(kFolderMarker));
    m_syncthing.setAnswer("/rest/db/status?folder=docs", [] {
        FakeResponse notFound;
        notFound.status = 404;
        notFound.body = "folder does not exist\n";
        return notFound;
    }());
    cyclesFromTo(0, 30);
    EXPECT_TRUE(m_alarms.empty());
}

// Answers to a folder's status that give no verdict: they neither raise nor clear.
struct GarbageCase {
    const char* name;
    int status;
    std::string body;
};

class FolderGarbageTest : public HealthMonitorTest,
                          public ::testing::WithParamInterface<GarbageCase> {};

// The unusable answer is tried on both sides of an alarm: the checks from 0 to 20 must not raise
// one, then real errors at 25 and 30 do, and the checks from 35 to 50 must not clear it.
TEST_P(FolderGarbageTest, NeitherRaisesNorClears) {
    FakeResponse garbage;
    garbage.status = GetParam().status;
    garbage.body = GetParam().body;
    m_syncthing.setAnswer("/rest/db/status?folder=docs", garbage);
    cyclesFromTo(0, 20);
    EXPECT_TRUE(m_alarms.empty());

    m_syncthing.setFolderState("docs", "error", "e");
    cyclesFromTo(21, 30);
    ASSERT_EQ(m_alarms, std::vector<Alarm>{folderError("docs", "e")});
    m_syncthing.setAnswer("/rest/db/status?folder=docs", garbage);
    cyclesFromTo(31, 50);
    EXPECT_EQ(m_alarms.size(), 1u) << "an answer without a verdict does not end the episode";
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderGarbageTest,
                         ::testing::Values(GarbageCase{"ServerError", 500, "{\"state\":\"idle\"}"},
                                           GarbageCase{"NotJson", 200, "<html>\x01\xff"},
                                           GarbageCase{"StateNotAString", 200, "{\"state\":7}"},
                                           GarbageCase{"NoState", 200, "{}"},
                                           GarbageCase{"Null", 200, "null"}),
                         CaseName());

// --- 1064: a peer whose connection stays down ---

TEST_F(HealthMonitorTest, PeerDownForSixtySecondsIsRaisedOnceAndClearedWhenConnected) {
    m_peers = {{kPeerA, "node2"}, {kPeerB, ""}};
    m_syncthing.setConnected({kPeerB}, {kPeerA});
    // The peer is first seen down at 0 and the last check in this range is at 55, which makes 55
    // s. The one at 60 reaches the limit.
    cyclesFromTo(0, 59);
    EXPECT_TRUE(m_alarms.empty()) << "down for 55 s by the checks";

    cyclesFromTo(60, 60);
    const Alarm alarm = peerUnreachable(kPeerA, "node2");
    EXPECT_EQ(m_alarms, std::vector<Alarm>{alarm});
    cyclesFromTo(61, 200);
    EXPECT_EQ(m_alarms.size(), 1u);

    m_syncthing.setConnected({kPeerA, kPeerB}, {});
    cyclesFromTo(201, 205);
    EXPECT_EQ(m_alarms, (std::vector<Alarm>{alarm, cleared(alarm)}));
}

TEST_F(HealthMonitorTest, PeerWithoutNameIsShownByDeviceIdAndAbsenceCountsAsDown) {
    m_peers = {{kPeerB, ""}};  // Syncthing does not list it at all
    // The fixture's empty list of connections is a usable answer, so a peer missing from it is
    // taken as down, and with no name its id is shown instead.
    cyclesFromTo(0, 60);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{peerUnreachable(kPeerB, kPeerB)});
}

TEST_F(HealthMonitorTest, ConnectionBackInBetweenStartsTheSixtySecondsAgain) {
    m_peers = {{kPeerA, "node2"}};
    m_syncthing.setConnected({}, {kPeerA});
    cyclesFromTo(0, 50);
    m_syncthing.setConnected({kPeerA}, {});
    cyclesFromTo(51, 55);
    m_syncthing.setConnected({}, {kPeerA});
    // The time runs from the check at 60, so at 115 the peer has been down for 55 s and the alarm
    // is due at 120. Counted from 0, it would have been raised at 60.
    cyclesFromTo(56, 119);  // the check at 55 found it up, the one at 60 down again
    EXPECT_TRUE(m_alarms.empty());
    cyclesFromTo(120, 120);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{peerUnreachable(kPeerA, "node2")});
}

TEST_F(HealthMonitorTest, PeerLeavingTheTableTakesItsAlarmWithIt) {
    m_peers = {{kPeerA, "node2"}, {kPeerB, "node3"}};
    cyclesFromTo(0, 60);
    ASSERT_EQ(m_alarms.size(), 2u);

    // forgetPeer() clears the alarm at once, without waiting for a cycle.
    monitor().forgetPeer(kPeerA);
    EXPECT_EQ(m_alarms.back(), cleared(peerUnreachable(kPeerA, "node2")));
    m_peers.erase(kPeerA);
    m_peers.erase(kPeerB);  // gone from the table without a word to the monitor
    // The check at 65 finds kPeerB missing from the table and clears its alarm. The total of four,
    // two raises and two clears, shows that kPeerA is not cleared a second time.
    cyclesFromTo(61, 65);
    EXPECT_EQ(m_alarms.back(), cleared(peerUnreachable(kPeerB, "node3")));
    EXPECT_EQ(m_alarms.size(), 4u);
}

TEST_F(HealthMonitorTest, UnusableConnectionsAnswerChangesNothing) {
    m_peers = {{kPeerA, "node2"}};
    // The member is there but is a list where an object is expected. Unlike a usable answer that
    // leaves a peer out, this says nothing about the peer, so even 120 s of it do not count as
    // down.
    m_syncthing.setAnswer("/rest/system/connections", ok("{\"connections\":[1,2]}"));
    cyclesFromTo(0, 120);
    EXPECT_TRUE(m_alarms.empty());
}

// --- the orderly stop, a hanging Syncthing, bad input ---

TEST_F(HealthMonitorTest, OrderlyStopClearsWhatIsRaisedOnce) {
    m_peers = {{kPeerA, "node2"}};
    m_syncthing.setFolderState("logs", "error", "e");
    // The folder's alarm comes at 5, the peer's at 60, and the tenth quiet cycle at 70 adds
    // syncthingDown.
    cyclesFromTo(0, 60);
    cyclesFromTo(61, 70, false);
    const std::vector<Alarm> raisedAlarms{folderError("logs", "e"),
                                          peerUnreachable(kPeerA, "node2"), syncthingDown()};
    ASSERT_EQ(m_alarms, raisedAlarms);

    monitor().clearRaised();
    // The second call must add nothing, as the first has already ended all three episodes.
    monitor().clearRaised();
    // Skips the three raises, which the assertion above has made sure of. The clears come in an
    // order of their own: Syncthing first, then the folder, then the peer.
    const std::vector<Alarm> clears(m_alarms.begin() + 3, m_alarms.end());
    EXPECT_EQ(clears,
              (std::vector<Alarm>{cleared(syncthingDown()), cleared(folderError("logs", "e")),
                                  cleared(peerUnreachable(kPeerA, "node2"))}));
}

TEST_F(HealthMonitorTest, HangingSyncthingCostsACheckOneTimeLimit) {
    const auto timeLimit = 300ms;
    // Put in place before the first cycle, so that monitor() does not make one with the longer
    // kPollTimeLimit.
    m_monitor = makeMonitor(timeLimit);
    m_syncthing.server().setHandler([](const RecordedRequest&) { return FakeResponse::silence(); });

    // This test measures real time, as the limit is that of an actual HTTP call. A check makes
    // three calls here, so waiting out each of them would take 900 ms, over the 600 ms allowed.
    const auto started = Clock::now();
    cycleAt(0);
    const auto took = Clock::now() - started;

    EXPECT_GE(took, timeLimit);
    EXPECT_LT(took, 2 * timeLimit) << "the first call that times out ends the check";
    EXPECT_EQ(m_syncthing.server().requestCount(), 1u);
    EXPECT_TRUE(m_alarms.empty());
}

// Quotes, newlines and backslashes reach the record as they are (the alarm service
// writes them escaped); a text over 512 bytes is cut before a whole character.
TEST_F(HealthMonitorTest, OddNamesAndALongErrorKeepTheirBytesAndTheTextIsCut) {
    const std::string oddId = "a\"b\nc\\d";
    // Must come before the first cycle, which hands m_folders to the monitor.
    makeFolderDir(oddId);
    std::string jsonError;
    std::string error;
    // Both strings grow together, one in JSON's escaped form and one as it should read after
    // parsing. Each round adds 8 bytes to `error` (two characters of 3 bytes, a quote and a line
    // break), so it ends at 2000, far over the limit.
    while (error.size() < 2000) {
        jsonError += "空间\\\"\\n";
        error += "空间\"\n";
    }
    // The id as the monitor must encode it in the query: the quote as %22, the line break as %0A
    // and the backslash as %5C.
    m_syncthing.setAnswer("/rest/db/status?folder=a%22b%0Ac%5Cd",
                          ok("{\"state\":\"error\",\"error\":\"" + jsonError + "\"}"));
    const std::string oddName = "node\"2\n";
    m_peers = {{kPeerA, oddName}};
    cyclesFromTo(0, 60);

    ASSERT_EQ(m_alarms.size(), 2u);
    const Alarm& folder = m_alarms[0];
    const std::string fullText = folderError(oddId, error).text;
    EXPECT_EQ(folder.keyIdTag, "node1_folderError_" + oddId);
    EXPECT_LE(folder.text.size(), kMaxAlarmTextBytes);
    // The longest character here has 3 bytes, so backing up to a boundary gives away 2 at most.
    EXPECT_GT(folder.text.size(), kMaxAlarmTextBytes - 3);
    EXPECT_EQ(fullText.compare(0, folder.text.size(), folder.text), 0) << "a prefix";
    // Bytes of the form 10xxxxxx continue a UTF-8 character. The first byte left out must not be
    // one of them, or the cut would have split a character.
    EXPECT_NE(static_cast<unsigned char>(fullText[folder.text.size()]) & 0xC0, 0x80)
        << "cut before a character, not inside one";
    EXPECT_EQ(m_alarms[1], peerUnreachable(kPeerA, oddName));
}

TEST(CutAlarmTextTest, BytesThatAreNoUtf8AreCutNearTheLimitNotEmptied) {
    // Each byte is a continuation byte, so a cut that stepped back until it found the start of a
    // character would end with an empty text.
    const std::string cut = cutAlarmText(std::string(600, '\x80'));
    EXPECT_LE(cut.size(), kMaxAlarmTextBytes);
    EXPECT_GE(cut.size(), kMaxAlarmTextBytes - 3);
}

// --- fed by the manager's cycle ---

// A started manager whose Syncthing answers the event poll with m_nEventStatus.
class ManagerHealthTest : public MngThreadTest {
protected:
    ManagerHealthTest() : m_server(m_nRestPort) {
        // Each request gets the same answer whatever its path, the health checks' calls included.
        // "[]" is an empty list of events, and it holds neither a folder state nor connections.
        m_server.setHandler([this](const RecordedRequest&) {
            FakeResponse response;
            response.status = m_nEventStatus;
            response.body = "[]";
            return response;
        });
    }

    // Turns the records caught by the fake alarm service into Alarm values for comparison, and
    // checks on the way the fields that must be the same in every record.
    std::vector<Alarm> journal() const {
        std::vector<Alarm> alarms;
        for (const auto& info : fakes::state().alarms) {
            EXPECT_EQ(info.alm_type(), 5);
            EXPECT_EQ(info.location_id(), 7);
            EXPECT_EQ(info.alm_keywords().size(), 1u);
            EXPECT_EQ(info.alm_keywords().at(0).id(), 21);
            alarms.push_back({info.status(), info.alm_style(), info.key_id_tag(),
                              info.alm_keywords().at(0).value()});
        }
        return alarms;
    }

    FakeHttpServer m_server;
    // Atomic because the test sets it while the server's handler reads it.
    std::atomic<int> m_nEventStatus{200};
};

TEST_F(ManagerHealthTest, CyclesFeedTheEventPollInAndTheStopClearsWhatIsRaised) {
    std::unique_ptr<DrivenMngThread> thread = startedThread();
    m_nEventStatus = 500;
    for (int cycle = 0; cycle < 10; ++cycle) thread->execute();
    EXPECT_EQ(journal(), std::vector<Alarm>{syncthingDown()});
    EXPECT_EQ(m_log.count("发送告警信息成功，告警内容[" + syncthingDown().text + "]"), 1);

    m_nEventStatus = 200;
    // One answered poll ends the first episode, so it takes ten more failed ones to raise the
    // alarm again.
    thread->execute();
    m_nEventStatus = 500;
    for (int cycle = 0; cycle < 10; ++cycle) thread->execute();
    // Destroying the manager is the stop under test. The alarm is raised at this point, so the
    // last clear in the journal can only come from here.
    thread.reset();

    EXPECT_EQ(journal(), (std::vector<Alarm>{syncthingDown(), cleared(syncthingDown()),
                                             syncthingDown(), cleared(syncthingDown())}));
}

}  // namespace
}  // namespace syncthing_test
