// Alarm 1061 cleared once no conflict copy is left in any folder of the node, as the
// folders' tally knows them: a copy is written and reported as Syncthing's events
// report it. The clock is the test's: every check time is an argument; the service's
// restart is a new tally (which walks the folders) and clearer on the same data
// directory.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MngThreadTestSupport.h"
#include "RecordedAlarm.h"
#include "platform/WallClock.h"
#include "syncthing/alarms/ConflictClearer.h"
#include "syncthing/folders/FolderTally.h"
#include "tests/testutils/TempRoot.h"

namespace syncthing_test {
namespace {

namespace fs = std::filesystem;

// The copies lie at the top, two directories down and one directory down, and the second has no
// extension. A search that stays in the top directory, or relies on an extension, would miss some.
const std::string kCopyA = "a.sync-conflict-20261218-091500-ABCDEFG.txt";
const std::string kCopyB = "sub/deeper/b.sync-conflict-20261218-091500-HIJKLMN";
const std::string kCopyC = "sub/c.sync-conflict-20261218-091500-ABCDEFG.md";

using Clock = CConflictClearer::Clock;

const Alarm kConflictsCleared{1061, qor_idlfile::ALM_STYLE_CLEAR, "node1_fileConflicts",
                              "冲突 node1(desc)"};

// The folders "docs" and "logs" under a throw-away data directory; a clearer, and its
// restarts, clear into m_alarms.
class ConflictClearerTest : public ::testing::Test {
protected:
    ConflictClearerTest() {
        // The service's own run directory, where its lock file lies.
        fs::create_directories(m_root.dataDir() + "/run");
        for (const std::string folder : {"docs", "logs"}) {
            m_folders[folder] = m_root.dataDir() + "/sync/" + folder;
            fs::create_directories(m_folders[folder] + "/.stfolder");
        }
        // Comes last because the clearer is given m_folders, which must be filled by then.
        restart();
    }

    void restart() {
        m_clearer.reset();
        m_tally = std::make_unique<CFolderTally>(m_folders, m_root.dataDir());
        auto sink = [this](qor_service::enAlarmStatus status, qor_idlfile::enAlmStyle style,
                           std::string keyIdTag, std::string text) {
            m_alarms.push_back({status, style, keyIdTag, text});
            return true;
        };
        m_clearer = std::make_unique<CConflictClearer>(
            CAlarmTexts("node1", "desc"), sink, [this] { return m_tally->copies(); },
            m_root.dataDir());
    }

    void writeCopy(const std::string& folder, const std::string& path) {
        const fs::path file = fs::path(m_folders[folder]) / path;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "their edit";
        m_tally->changed(folder, {path}, m_start);
    }
    void removeCopy(const std::string& folder, const std::string& path) {
        ASSERT_TRUE(fs::remove(fs::path(m_folders[folder]) / path));
    }

    void cycleAt(int seconds) {
        const Clock::time_point now = m_start + std::chrono::seconds(seconds);
        m_tally->onCycle(now, nowMsSinceEpoch());
        m_clearer->onCycle(now);
    }
    void cyclesFromTo(int from, int to) {
        for (int second = from; second <= to; ++second) cycleAt(second);
    }

    testutils::TempRoot m_root;
    std::map<std::string, std::string> m_folders;
    std::vector<Alarm> m_alarms;
    const Clock::time_point m_start = Clock::now();
    std::unique_ptr<CFolderTally> m_tally;
    std::unique_ptr<CConflictClearer> m_clearer;
};

TEST_F(ConflictClearerTest, NotRaisedNeverClears) {
    // No folder holds a copy, so the missing raised() is all that holds the clear back, before the
    // restart and after it.
    cyclesFromTo(0, 30);
    restart();
    cyclesFromTo(31, 60);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{});
}

TEST_F(ConflictClearerTest, RaisedClearsOnceAtTheCheckAfterTheLastCopyIsGone) {
    writeCopy("docs", kCopyA);
    writeCopy("logs", kCopyB);
    m_clearer->raised();
    cyclesFromTo(0, 3);
    removeCopy("docs", kCopyA);
    cyclesFromTo(4, 12);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{}) << "logs still has a copy";

    removeCopy("logs", kCopyB);  // after the check at 10
    cyclesFromTo(13, 14);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{}) << "the copies are looked at every 5 s";
    cycleAt(15);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{kConflictsCleared});

    cyclesFromTo(16, 60);
    restart();
    cyclesFromTo(61, 90);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{kConflictsCleared}) << "cleared once, restarts too";
}

TEST_F(ConflictClearerTest, RaisedAlarmSurvivesARestartAndClearsOnceTheCopiesAreGone) {
    writeCopy("logs", kCopyB);
    m_clearer->raised();
    cyclesFromTo(0, 2);

    // raised() is not called again, so the new clearer can know of the alarm only from what the
    // old one left in the data directory.
    restart();
    cyclesFromTo(3, 20);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{});

    removeCopy("logs", kCopyB);
    cyclesFromTo(21, 30);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{kConflictsCleared});
}

TEST_F(ConflictClearerTest, RaisedAgainAfterAClearIsWatchedAgain) {
    m_clearer->raised();
    // With no copy anywhere, the very first check clears the alarm.
    cycleAt(0);
    ASSERT_EQ(m_alarms, std::vector<Alarm>{kConflictsCleared});

    writeCopy("docs", kCopyC);
    m_clearer->raised();
    cyclesFromTo(1, 20);
    EXPECT_EQ(m_alarms, std::vector<Alarm>{kConflictsCleared});

    // The alarm raised after the clear must survive a restart just like the first one. Once the
    // copy is gone, exactly one further clear follows, making two in all.
    restart();
    cyclesFromTo(21, 30);
    removeCopy("docs", kCopyC);
    cyclesFromTo(31, 40);
    EXPECT_EQ(m_alarms, (std::vector<Alarm>{kConflictsCleared, kConflictsCleared}));
}

}  // namespace
}  // namespace syncthing_test
