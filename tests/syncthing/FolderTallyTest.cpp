// The figures the service publishes of each folder: conflict copies as Syncthing's
// events name them (and as the start's walk finds them), kept files counted again once
// a folder's changes pause, and a kept version whose path holds the same file again not
// counted. The clock is the test's.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MngThreadTestSupport.h"
#include "node/FolderTallyFile.h"
#include "syncthing/folders/FolderTally.h"
#include "tests/testutils/TempRoot.h"

namespace syncthing_test {
namespace {

namespace fs = std::filesystem;
using Clock = CFolderTally::Clock;

const std::string kCopyA = "a.sync-conflict-20261218-091500-ABCDEFG.txt";
const std::string kCopyB = "sub/b.sync-conflict-20261218-091500-HIJKLMN.md";
const std::int64_t kStartMs = 1767225600000;  // the tests' time of day at their start

class FolderTallyTest : public ::testing::Test {
protected:
    FolderTallyTest() {
        fs::create_directories(m_root.dataDir() + "/run");
        for (const std::string folder : {"docs", "logs"}) {
            m_folders[folder] = m_root.dataDir() + "/sync/" + folder;
            fs::create_directories(m_folders[folder] + "/.stfolder");
        }
    }

    void start() { m_tally = std::make_unique<CFolderTally>(m_folders, m_root.dataDir()); }

    fs::path write(const std::string& folder, const std::string& path,
                   const std::string& content) {
        const fs::path file = fs::path(m_folders[folder]) / path;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << content;
        return file;
    }
    // A version kept below .stversions as `keptAs`, with the given modification time.
    fs::path keep(const std::string& folder, const std::string& keptAs,
                  const std::string& content, fs::file_time_type modified) {
        const fs::path file = write(folder, ".stversions/" + keptAs, content);
        fs::last_write_time(file, modified);
        return file;
    }

    Clock::time_point at(int seconds) const { return m_start + std::chrono::seconds(seconds); }
    std::int64_t wallAt(int seconds) const { return kStartMs + seconds * 1000LL; }
    void cyclesFromTo(int from, int to) {
        for (int second = from; second <= to; ++second) {
            m_tally->onCycle(at(second), wallAt(second));
        }
    }

    CFolderTallyDTO published(const std::string& folder) const {
        const std::optional<CFolderTallyFileDTO> file = readFolderTallies(m_root.dataDir());
        EXPECT_TRUE(file.has_value());
        const CFolderTallyDTO* tally = file ? findFolderTally(*file, folder) : nullptr;
        EXPECT_NE(tally, nullptr) << folder;
        return tally ? *tally : CFolderTallyDTO();
    }
    std::vector<std::string> publishedCopies(const std::string& folder) const {
        return published(folder).conflictCopies.value_or(std::vector<std::string>{"(null)"});
    }

    testutils::TempRoot m_root;
    std::map<std::string, std::string> m_folders;
    const Clock::time_point m_start = Clock::now();
    const fs::file_time_type m_modified = fs::file_time_type::clock::now() - std::chrono::hours(1);
    std::unique_ptr<CFolderTally> m_tally;
};

TEST_F(FolderTallyTest, CopiesFromTheStartsWalkAndFromTheEventsUntilTheyAreGone) {
    write("docs", kCopyA, "theirs");
    start();
    cyclesFromTo(0, 0);
    EXPECT_EQ(publishedCopies("docs"), std::vector<std::string>{kCopyA});
    EXPECT_EQ(publishedCopies("logs"), std::vector<std::string>{});

    write("logs", kCopyB, "theirs");
    write("logs", "plain-conflict-notes.txt", "a name, not a copy");
    m_tally->changed("logs", {kCopyB, "plain-conflict-notes.txt", "gone.sync-conflict-20261218-091500-ABCDEFG"},
                     at(1));
    cyclesFromTo(1, 1);
    EXPECT_EQ(publishedCopies("logs"), std::vector<std::string>{kCopyB}) << "at once";
    EXPECT_EQ(m_tally->copies(), 2);

    fs::remove(fs::path(m_folders["docs"]) / kCopyA);
    cyclesFromTo(2, 4);
    EXPECT_EQ(m_tally->copies(), 2) << "the copies are looked at every 5 s";
    cyclesFromTo(5, 5);
    EXPECT_EQ(m_tally->copies(), 1);
    EXPECT_EQ(publishedCopies("docs"), std::vector<std::string>{});
}

// A folder that cannot be read may hold copies: it counts as one until it can be.
TEST_F(FolderTallyTest, AnUnreadableFolderCountsOneUntilItIsWalked) {
    fs::remove_all(m_folders["logs"]);
    start();
    cyclesFromTo(0, 4);
    EXPECT_EQ(m_tally->copies(), 1);
    write("logs", kCopyB, "theirs");
    cyclesFromTo(5, 5);
    EXPECT_EQ(m_tally->copies(), 1) << "walked now: the one copy it holds";
    EXPECT_EQ(publishedCopies("logs"), std::vector<std::string>{kCopyB});
}

// A restored version (its path holds the same file again) is not counted; one whose
// path holds other content, or nothing, is.
TEST_F(FolderTallyTest, KeptFilesLeaveOutTheVersionsHeldAgain) {
    keep("docs", "gone.txt", "12345", m_modified);
    keep("docs", "d/back~20270103-195716.txt", "same", m_modified);
    fs::last_write_time(write("docs", "d/back.txt", "same"), m_modified);
    keep("docs", "changed.txt", "old", m_modified);
    write("docs", "changed.txt", "new!");
    start();
    cyclesFromTo(0, 0);
    EXPECT_EQ(published("docs").keptFiles, 2);
    EXPECT_EQ(published("docs").keptBytes, 5 + 3);
    EXPECT_EQ(published("logs").keptFiles, 0);
}

// The kept files are counted again after a change, once changes pause for 1 s or 5
// minutes after the first while they go on, and every 10 minutes without any.
TEST_F(FolderTallyTest, KeptFilesAreCountedAgainAfterChanges) {
    start();
    cyclesFromTo(0, 0);
    keep("docs", "one.txt", "1", m_modified);
    cyclesFromTo(1, 30);
    EXPECT_EQ(published("docs").keptFiles, 0) << "no change reported";

    m_tally->changed("docs", {}, at(31));
    cyclesFromTo(31, 31);
    EXPECT_EQ(published("docs").keptFiles, 0) << "not quiet for 1 s yet";
    cyclesFromTo(32, 32);
    EXPECT_EQ(published("docs").keptFiles, 1);

    keep("docs", "two.txt", "2", m_modified);
    for (int second = 40; second < 340; ++second) {
        m_tally->changed("docs", {}, at(second));
        m_tally->onCycle(at(second), wallAt(second));
    }
    EXPECT_EQ(published("docs").keptFiles, 1) << "changes going on";
    m_tally->changed("docs", {}, at(340));
    m_tally->onCycle(at(340), wallAt(340));
    EXPECT_EQ(published("docs").keptFiles, 2) << "5 minutes into the changes";

    keep("docs", "three.txt", "3", m_modified);
    m_tally->onCycle(at(340 + 599), wallAt(340 + 599));
    EXPECT_EQ(published("docs").keptFiles, 2);
    m_tally->onCycle(at(340 + 600), wallAt(340 + 600));
    EXPECT_EQ(published("docs").keptFiles, 3) << "ten minutes after the last count";
}

}  // namespace
}  // namespace syncthing_test
