// Alarm 1067 against the in-process stand-in for Syncthing's REST interface: its
// RemoteChangeDetected events and its folder status, with a clock the test moves.
// The service's restart is a new watch on the same data directory.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MngThreadTestSupport.h"
#include "RecordedAlarm.h"
#include "node/NodeLayout.h"
#include "node/ServiceRequests.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/folders/FolderGuard.h"
#include "syncthing/folders/MassDeletionWatch.h"
#include "tests/testutils/FakeHttpServer.h"
#include "tests/testutils/TempRoot.h"

namespace syncthing_test {
namespace {

using syncthing_test::operator<<;

using testutils::FakeHttpServer;
using testutils::FakeResponse;
using testutils::RecordedRequest;
using Clock = CMassDeletionWatch::Clock;
namespace fs = std::filesystem;

const int kRaise = qor_idlfile::ALM_STYLE_DEFAULT;
const int kClear = qor_idlfile::ALM_STYLE_CLEAR;
const std::string kEventsTarget = "/rest/events?events=RemoteChangeDetected&timeout=0&since=";

Alarm massDeletion(const std::string& folder, int count) {
    return {1067, kRaise, "node1_massDeletion_" + folder,
            "同步批量删除 node1(desc)" + folder + " " + std::to_string(count)};
}

Alarm cleared(Alarm alarm) {
    alarm.style = kClear;
    return alarm;
}

// Syncthing's event buffer and folder status. Events are answered after the poll's
// `since`, as Syncthing does, and of those only the last kBufferedEvents: Syncthing
// keeps no more between two polls. A restart of its server empties the buffer and
// numbers the events from 1 again.
class SyncthingStandIn {
public:
    static constexpr std::size_t kBufferedEvents = 1000;

    SyncthingStandIn() {
        m_server.setHandler([this](const RecordedRequest& request) { return answer(request); });
    }

    unsigned short port() const { return m_server.port(); }
    FakeHttpServer& server() { return m_server; }

    void addChange(const std::string& folder, const std::string& path, const std::string& action,
                   const std::string& type) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const long long id = static_cast<long long>(m_events.size()) + 1;
        m_events.push_back("{\"id\":" + std::to_string(id) +
                           ",\"globalID\":" + std::to_string(id + 100) +
                           ",\"type\":\"RemoteChangeDetected\",\"time\":\"2024-05-01T10:00:00Z\","
                           "\"data\":{\"type\":\"" +
                           type + "\",\"action\":\"" + action + "\",\"folder\":\"" + folder +
                           "\",\"folderID\":\"" + folder + "\",\"label\":\"" + folder +
                           "\",\"path\":\"" + path + "\",\"modifiedBy\":\"ABCDEFG\"}}");
    }

    void restartServer() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

    void setLocalFiles(const std::string& folder, int files) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_localFiles[folder] = files;
    }
    // The deleted files and directories the index remembers, and its directories.
    void setDeletedAndDirectories(const std::string& folder, int deleted, int directories) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deletedAndDirectories[folder] = {deleted, directories};
    }

    // Every answer is this status with an empty body, until set back to 200.
    void setFailure(int status) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nFailure = status;
    }
    // Only the folder status answers this status, until set back to 200.
    void setStatusFailure(int status) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nStatusFailure = status;
    }

    std::vector<std::string> targets(const std::string& prefix) const {
        std::vector<std::string> targets;
        for (const RecordedRequest& request : m_server.requests()) {
            if (request.target.compare(0, prefix.size(), prefix) == 0) {
                targets.push_back(request.target);
            }
        }
        return targets;
    }

private:
    FakeResponse answer(const RecordedRequest& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        FakeResponse response;
        if (m_nFailure != 200) {
            response.status = m_nFailure;
            return response;
        }
        const std::string statusTarget = "/rest/db/status?folder=";
        if (request.target.compare(0, kEventsTarget.size(), kEventsTarget) == 0) {
            const std::size_t since = std::stoul(request.target.substr(kEventsTarget.size()));
            const std::size_t first =
                std::max(since + 1, m_events.size() + 1 - std::min(m_events.size(), kBufferedEvents));
            response.body = "[";
            for (std::size_t id = first; id <= m_events.size(); ++id) {
                response.body += (id > first ? "," : "") + m_events[id - 1];
            }
            response.body += "]";
            return response;
        }
        const auto localFiles = request.target.compare(0, statusTarget.size(), statusTarget) == 0
                                    ? m_localFiles.find(request.target.substr(statusTarget.size()))
                                    : m_localFiles.end();
        if (localFiles == m_localFiles.end()) {
            response.status = 404;
            return response;
        }
        response.status = m_nStatusFailure;
        const auto index = m_deletedAndDirectories.find(localFiles->first);
        const std::string more =
            index == m_deletedAndDirectories.end()
                ? std::string()
                : ",\"localDeleted\":" + std::to_string(index->second.first) +
                      ",\"localDirectories\":" + std::to_string(index->second.second);
        response.body = "{\"state\":\"idle\",\"localFiles\":" +
                        std::to_string(localFiles->second) + more + "}";
        return response;
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;  // the event of id n at n - 1
    std::map<std::string, int> m_localFiles;
    std::map<std::string, std::pair<int, int>> m_deletedAndDirectories;
    int m_nFailure = 200;
    int m_nStatusFailure = 200;
    FakeHttpServer m_server;
};

// A watch of the folders "docs" and "logs" under a throw-away data directory,
// raising into m_alarms.
class MassDeletionWatchTest : public ::testing::Test {
protected:
    MassDeletionWatchTest() {
        for (const std::string folder : {"docs", "logs"}) {
            m_folders[folder] = m_root.dataDir() + "/sync/" + folder;
            fs::create_directories(m_folders[folder] + "/" + std::string(kFolderMarker));
            m_syncthing.setLocalFiles(folder, 0);
        }
        m_watch = makeWatch();
    }

    std::unique_ptr<CMassDeletionWatch> makeWatch() {
        auto sink = [this](qor_service::enAlarmStatus status, qor_idlfile::enAlmStyle style,
                           std::string keyIdTag, std::string text) {
            m_alarms.push_back({status, style, keyIdTag, text});
            return true;
        };
        SSyncthingApi api{std::make_shared<CSynctingRestOp>("127.0.0.1", m_syncthing.port(),
                                                            std::chrono::milliseconds(800)),
                          std::make_shared<CJsonObjectMapper>(), kApiKey};
        return std::make_unique<CMassDeletionWatch>(CAlarmTexts("node1", "desc"), sink, api,
                                                    m_folders, m_root.dataDir());
    }

    // Syncthing deleted files "<first>.txt" ... of the folder, some in a subdirectory.
    void deleteFiles(const std::string& folder, int first, int count,
                     const std::string& action = "deleted", const std::string& type = "file") {
        for (int file = first; file < first + count; ++file) {
            m_syncthing.addChange(folder, fileName(file), action, type);
        }
    }

    static std::string fileName(int file) {
        return (file % 2 == 0 ? "sub/" : "") + std::to_string(file) + ".txt";
    }

    void restoreFiles(const std::string& folder, int first, int count) {
        for (int file = first; file < first + count; ++file) {
            const fs::path path = fs::path(m_folders[folder]) / fileName(file);
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "back";
        }
    }

    void cycleAt(int seconds) { m_watch->onCycle(m_start + std::chrono::seconds(seconds)); }

    void cyclesFromTo(int from, int to) {
        for (int second = from; second <= to; ++second) cycleAt(second);
    }

    testutils::TempRoot m_root;
    SyncthingStandIn m_syncthing;
    std::map<std::string, std::string> m_folders;
    std::vector<Alarm> m_alarms;
    const Clock::time_point m_start = Clock::now();
    std::unique_ptr<CMassDeletionWatch> m_watch;
};

TEST_F(MassDeletionWatchTest, TwentyDeletedFilesOfAnEmptiedFolderRaiseOnce) {
    deleteFiles("docs", 0, 20);
    cyclesFromTo(0, 1);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{massDeletion("docs", 20)});
    EXPECT_TRUE(m_watch->raised("docs"));

    cyclesFromTo(2, 30);
    EXPECT_EQ(m_alarms.size(), 1u) << "raised once";
}

// Bursts in one poll, beyond Syncthing's buffer or within it: the folders' files before
// and after, the deletions (files "0.txt"...) and additions (after them) of each, and the
// count of each folder's alarm (none when absent).
struct BurstCase {
    const char* name;
    std::map<std::string, int> before;
    std::map<std::string, int> deleted;
    std::map<std::string, int> added;
    std::map<std::string, int> after;
    std::map<std::string, int> alarmed;
};

class BurstTest : public MassDeletionWatchTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(BurstTest, IsJudgedByTheFilesReallyGone) {
    const BurstCase& c = GetParam();
    for (const auto& folder : c.before) m_syncthing.setLocalFiles(folder.first, folder.second);
    cycleAt(0);
    for (const auto& folder : c.deleted) deleteFiles(folder.first, 0, folder.second);
    for (const auto& folder : c.added) {
        deleteFiles(folder.first, c.deleted.count(folder.first) ? c.deleted.at(folder.first) : 0,
                    folder.second, "added");
    }
    for (const auto& folder : c.after) m_syncthing.setLocalFiles(folder.first, folder.second);
    cyclesFromTo(1, 20);
    std::vector<Alarm> expected;
    for (const auto& folder : c.alarmed) expected.push_back(massDeletion(folder.first, folder.second));
    EXPECT_EQ(m_alarms, expected);
}

INSTANTIATE_TEST_SUITE_P(
    MassDeletion, BurstTest,
    ::testing::Values(
        BurstCase{"HalfOfTenThousandBeyondTheBuffer",
                  {{"docs", 10000}, {"logs", 50}},
                  {{"docs", 5000}},
                  {},
                  {{"docs", 5000}, {"logs", 50}},
                  {{"docs", 5000}}},
        // The buffer holds only the additions to logs: the gap has docs judged.
        BurstCase{"DroppedFromTheBufferByAnotherFolder",
                  {{"docs", 100}, {"logs", 50}},
                  {{"docs", 60}},
                  {{"logs", 2000}},
                  {{"docs", 40}, {"logs", 2050}},
                  {{"docs", 60}}},
        BurstCase{"AFifthBeyondTheBuffer",
                  {{"docs", 25000}},
                  {{"docs", 5000}},
                  {},
                  {{"docs", 20000}},
                  {}},
        // The buffer dropped the deletions; the folder holds more than ever.
        BurstCase{"AFewDeletionsAmongAdditionsBeyondTheBuffer",
                  {{"docs", 100}},
                  {{"docs", 30}},
                  {{"docs", 3000}},
                  {{"docs", 3070}},
                  {}},
        BurstCase{"HalfWithinTheBuffer",
                  {{"docs", 600}},
                  {{"docs", 300}},
                  {},
                  {{"docs", 300}},
                  {{"docs", 300}}}),
    CaseName());

// Syncthing reports files it took before its index counts them: the readings go on for
// a few cycles after the changes, so the files that came just before a burst count.
TEST_F(MassDeletionWatchTest, FilesThatCameJustBeforeABurstCount) {
    m_syncthing.setLocalFiles("docs", 1000);
    cycleAt(0);
    deleteFiles("docs", 0, 900, "added");
    cycleAt(1);  // the index does not count them yet
    m_syncthing.setLocalFiles("docs", 1900);
    cycleAt(2);
    deleteFiles("docs", 0, 1400);  // more than the buffer holds
    m_syncthing.setLocalFiles("docs", 500);
    cyclesFromTo(3, 4);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{massDeletion("docs", 1400)});
}

// A peer's deletion that takes longer than the window (each file kept as a version on
// its way out) is measured from before it began: 5 files a second for two minutes.
TEST_F(MassDeletionWatchTest, ABurstLongerThanTheWindowIsMeasuredFromBeforeItBegan) {
    m_syncthing.setLocalFiles("docs", 1000);
    cycleAt(0);
    for (int second = 1; second <= 100; ++second) {
        deleteFiles("docs", (second - 1) * 5, 5);
        m_syncthing.setLocalFiles("docs", 1000 - second * 5);
        cycleAt(second);
    }
    cyclesFromTo(101, 110);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{massDeletion("docs", 500)});
}

// The same files deleted a few at a time with pauses are no burst: what went before
// the window does not count.
TEST_F(MassDeletionWatchTest, DeletionsWithPausesAreNotAddedUpBeyondTheWindow) {
    m_syncthing.setLocalFiles("docs", 1000);
    cycleAt(0);
    for (int step = 1; step <= 20; ++step) {
        const int second = step * 15;
        deleteFiles("docs", (step - 1) * 30, 30);
        m_syncthing.setLocalFiles("docs", 1000 - step * 30);
        cyclesFromTo(second, second + 14);
    }
    EXPECT_TRUE(m_alarms.empty());
}

// Files that came in the same poll as the burst are in no reading: the deletions the
// index took count them, less the directories that went with them.
TEST_F(MassDeletionWatchTest, DeletionsTheIndexTookCountWhereTheFilesHeldFallShort) {
    m_syncthing.setLocalFiles("docs", 1000);
    m_syncthing.setDeletedAndDirectories("docs", 0, 10);
    cycleAt(0);
    deleteFiles("docs", 0, 900, "added");
    deleteFiles("docs", 0, 1400);  // the buffer holds the last 1,000 deletions only
    m_syncthing.setLocalFiles("docs", 500);
    m_syncthing.setDeletedAndDirectories("docs", 1402, 8);
    cyclesFromTo(1, 2);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{massDeletion("docs", 1400)});
}

// Changes of 20 files that are no deletion of a file in a watched folder.
struct OtherChangeCase {
    const char* name;
    std::string folder;
    std::string action;
    std::string type;
};

class OtherChangeTest : public MassDeletionWatchTest,
                        public ::testing::WithParamInterface<OtherChangeCase> {};

// Even while the folder's files drop from 40 to 20 (deleted on this node, say).
TEST_P(OtherChangeTest, CountsNothing) {
    const OtherChangeCase& c = GetParam();
    m_syncthing.setLocalFiles(c.folder, 40);
    cycleAt(0);
    m_syncthing.setLocalFiles(c.folder, 20);
    deleteFiles(c.folder, 0, 20, c.action, c.type);
    cyclesFromTo(1, 10);
    EXPECT_TRUE(m_alarms.empty());
}

INSTANTIATE_TEST_SUITE_P(
    MassDeletion, OtherChangeTest,
    ::testing::Values(OtherChangeCase{"ModifiedFiles", "docs", "modified", "file"},
                      OtherChangeCase{"AddedFiles", "docs", "added", "file"},
                      OtherChangeCase{"DeletedDirectories", "docs", "deleted", "dir"},
                      OtherChangeCase{"FolderNotWatched", "other", "deleted", "file"}),
    CaseName());

// The service restarts while Syncthing runs on: the new watch reads the same events
// again and must not raise twice, and clears once the files are back.
TEST_F(MassDeletionWatchTest, RaisedAlarmSurvivesARestartAndClearsOnceAllFilesAreBack) {
    deleteFiles("docs", 0, 20);
    cyclesFromTo(0, 1);
    ASSERT_EQ(m_alarms, std::vector<Alarm>{massDeletion("docs", 20)});

    m_watch.reset();
    m_watch = makeWatch();
    EXPECT_TRUE(m_watch->raised("docs"));
    cyclesFromTo(10, 14);
    EXPECT_EQ(m_alarms.size(), 1u) << "neither raised again nor cleared";

    restoreFiles("docs", 0, 19);
    m_syncthing.setLocalFiles("docs", 19);
    cyclesFromTo(15, 21);
    EXPECT_EQ(m_alarms.size(), 1u) << "one file is still missing";
    m_syncthing.setLocalFiles("docs", 20);
    cyclesFromTo(22, 27);
    EXPECT_EQ(m_alarms.size(), 1u) << "20 files again, but one of the deleted ones is not back";

    restoreFiles("docs", 19, 1);
    cycleAt(28);
    EXPECT_EQ(m_alarms.size(), 1u) << "the files are checked every 5 s";
    cyclesFromTo(29, 40);
    EXPECT_EQ(m_alarms,
              (std::vector<Alarm>{massDeletion("docs", 20), cleared(massDeletion("docs", 20))}));
    EXPECT_FALSE(m_watch->raised("docs"));
    EXPECT_FALSE(makeWatch()->raised("docs")) << "the clear is kept too";
}

TEST_F(MassDeletionWatchTest, ClearRequestClearsItsFolderAtTheNextCycleAndIsTaken) {
    deleteFiles("docs", 0, 20);
    cyclesFromTo(0, 1);
    ASSERT_EQ(m_alarms, std::vector<Alarm>{massDeletion("docs", 20)});

    const std::string requests = CNodeLayout(m_root.dataDir()).requestsDir();
    ASSERT_TRUE(
        std::ofstream(requests + "/" + serviceRequestName(RequestKind::ClearMassDeletion, "logs")));
    cycleAt(2);
    EXPECT_EQ(m_alarms.size(), 1u) << "logs has no alarm to clear";
    EXPECT_TRUE(m_watch->raised("docs"));

    const std::string docsRequest =
        requests + "/" + serviceRequestName(RequestKind::ClearMassDeletion, "docs");
    ASSERT_TRUE(std::ofstream(docsRequest));
    cycleAt(3);
    EXPECT_EQ(m_alarms,
              (std::vector<Alarm>{massDeletion("docs", 20), cleared(massDeletion("docs", 20))}));
    EXPECT_FALSE(fs::exists(docsRequest)) << "vantrel-ctl waits for it to go";

    cyclesFromTo(4, 30);
    EXPECT_EQ(m_alarms.size(), 2u);
}

// The files restored, then deleted once more from a peer: a mass deletion of its own.
TEST_F(MassDeletionWatchTest, SameFilesDeletedAgainAfterAClearRaiseAgain) {
    deleteFiles("docs", 0, 20);
    cyclesFromTo(0, 1);
    ASSERT_TRUE(std::ofstream(CNodeLayout(m_root.dataDir()).requestsDir() + "/" +
                              serviceRequestName(RequestKind::ClearMassDeletion, "docs")));
    cycleAt(2);
    ASSERT_EQ(m_alarms.size(), 2u);

    deleteFiles("docs", 0, 20);
    cyclesFromTo(10, 11);
    EXPECT_EQ(m_alarms,
              (std::vector<Alarm>{massDeletion("docs", 20), cleared(massDeletion("docs", 20)),
                                  massDeletion("docs", 20)}));
}

// Syncthing's event ids begin again with its server: the poll after the restart asks
// from the first, and the deletions counted before it stay in the window.
TEST_F(MassDeletionWatchTest, ServerRestartPollsFromTheFirstEventAndKeepsWhatWasCounted) {
    deleteFiles("docs", 0, 6);
    cyclesFromTo(0, 2);

    m_syncthing.restartServer();
    m_watch->serverRestarted();
    deleteFiles("docs", 6, 6);
    cyclesFromTo(10, 11);

    EXPECT_EQ(
        m_syncthing.targets("/rest/events"),
        (std::vector<std::string>{kEventsTarget + "0", kEventsTarget + "6", kEventsTarget + "6",
                                  kEventsTarget + "0", kEventsTarget + "6"}));
    EXPECT_EQ(m_alarms, std::vector<Alarm>{massDeletion("docs", 12)});
}

// Syncthing that does not answer, or answers with an error.
struct SilenceCase {
    const char* name;
    std::function<void(SyncthingStandIn&)> silence;
};

class SilentSyncthingTest : public MassDeletionWatchTest,
                            public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SilentSyncthingTest, RaisesNothing) {
    deleteFiles("docs", 0, 20);
    GetParam().silence(m_syncthing);
    cyclesFromTo(0, 10);
    EXPECT_TRUE(m_alarms.empty());
}

INSTANTIATE_TEST_SUITE_P(
    MassDeletion, SilentSyncthingTest,
    ::testing::Values(
        SilenceCase{"ServerClosed", [](SyncthingStandIn& syncthing) { syncthing.server().stop(); }},
        SilenceCase{"EveryCallAnswers500",
                    [](SyncthingStandIn& syncthing) { syncthing.setFailure(500); }},
        SilenceCase{"FolderStatusAnswers500",
                    [](SyncthingStandIn& syncthing) { syncthing.setStatusFailure(500); }}),
    CaseName());

TEST_F(MassDeletionWatchTest, BurstWithoutAFolderStatusIsJudgedOnceSyncthingSaysIt) {
    deleteFiles("docs", 0, 20);
    m_syncthing.setStatusFailure(500);
    cyclesFromTo(0, 5);
    ASSERT_TRUE(m_alarms.empty());

    m_syncthing.setStatusFailure(200);
    cycleAt(6);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{massDeletion("docs", 20)});
}

}  // namespace
}  // namespace syncthing_test
