// This node's earlier replica of a folder moved into its kept files before Syncthing
// scans it: what goes, what stays (Syncthing's entries, ignored files, writes since the
// start), names that collide, and the way back; and the ignore patterns it follows.
#include "syncthing/folders/EarlierReplica.h"
#include "syncthing/folders/IgnoredPaths.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each row builds a matcher from its own pattern lines and asks it about one path relative to the
// folder. The first line that matches decides, so keep.tmp stays when "!keep.tmp" comes before
// "*.tmp" and is ignored when it comes after.
TEST(IgnoredPathsTest, PatternsJudgeAsSyncthingDoes) {
    struct Case {
        std::vector<std::string> lines;
        const char* path;
        bool ignored;
    };
    const Case cases[] = {
        {{"*.tmp"}, "a.tmp", true},
        {{"*.tmp"}, "deep/er/a.tmp", true},
        {{"*.tmp"}, "a.tmp.txt", false},
        {{"cache"}, "cache/x/y.bin", true},
        {{"cache"}, "sub/cache", true},
        {{"cache"}, "cached", false},
        {{"/cache"}, "sub/cache", false},
        {{"/cache"}, "cache/y", true},
        {{"docs/*.log"}, "docs/a.log", true},
        {{"docs/*.log"}, "docs/sub/a.log", false},
        {{"docs/**.log"}, "docs/sub/a.log", true},
        {{"(?i)*.TMP"}, "x.tmp", true},
        {{"*.TMP"}, "x.tmp", false},
        {{"!keep.tmp", "*.tmp"}, "keep.tmp", false},
        {{"*.tmp", "!keep.tmp"}, "keep.tmp", true},
        {{"file?.txt"}, "file1.txt", true},
        {{"file?.txt"}, "file10.txt", false},
        {{"[ab].txt"}, "b.txt", true},
        {{"*.{jpg,png}"}, "p.png", true},
        {{"// *.txt", ""}, "a.txt", false},
        {{"#include more", "[broken"}, "more", false},
        {{"(?d)*.bak"}, "a.bak", true},
        {{"a+b.txt"}, "a+b.txt", true},
        {{"a+b.txt"}, "aab.txt", false},
    };
    for (const Case& c : cases) {
        // The failure text calls front(), so each row needs at least one pattern line, even a
        // blank one.
        EXPECT_EQ(CIgnoredPaths(c.lines).ignored(c.path), c.ignored)
            << c.lines.front() << " on " << c.path;
    }
}

class EarlierReplicaTest : public ::testing::Test {
protected:
    // The start time is taken after the setup writes. The marker and .stignore are therefore no
    // newer than the start, and must stay because they are Syncthing's entries, not because of
    // their age.
    EarlierReplicaTest() : m_dir(m_root.dataDir() + "/sync/docs") {
        fs::create_directories(m_dir + "/.stfolder");
        write(".stignore", "*.tmp\ncache\n");
        write(".stfolder/vantrel-whole", "");
        m_startedAt = std::chrono::system_clock::now();
    }

    // A file of the earlier replica: modified an hour before the start.
    void writeEarlier(const std::string& relative, const std::string& content) {
        // Written first, then dated back: a write after utime() would set the modification time to
        // now again.
        write(relative, content);
        const std::time_t at = std::chrono::system_clock::to_time_t(m_startedAt) - 3600;
        const struct utimbuf hourAgo = {at, at};
        ::utime((m_dir + "/" + relative).c_str(), &hourAgo);
    }
    void write(const std::string& relative, const std::string& content) {
        fs::create_directories(fs::path(m_dir + "/" + relative).parent_path());
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before the next call looks at it.
        std::ofstream(m_dir + "/" + relative) << content;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(m_dir + "/" + relative);
        // A file that cannot be opened reads as an empty string, so absence has to be checked with
        // exists().
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& relative) const { return fs::exists(m_dir + "/" + relative); }

    testutils::TempRoot m_root;
    // Declared after m_root, because its initial value is built from m_root's data directory.
    std::string m_dir;
    std::chrono::system_clock::time_point m_startedAt;
};

TEST_F(EarlierReplicaTest, OnlyTheEarlierFilesGoAsideUnderTheirOwnPath) {
    writeEarlier("report.txt", "old report");
    writeEarlier("sub/deep/plan.txt", "old plan");
    writeEarlier("scratch.tmp", "ignored");
    writeEarlier("cache/blob", "ignored too");
    write("new.txt", "written since the start");

    const SMovedAside moved = moveEarlierReplicaAside(m_dir, m_startedAt);

    EXPECT_EQ(moved.files, 2u);
    // 10 bytes of "old report" and 8 of "old plan" make 18; the ignored and the new files add
    // nothing.
    EXPECT_EQ(moved.bytes, std::string("old report").size() + std::string("old plan").size());
    EXPECT_EQ(moved.failures, 0u);
    EXPECT_EQ(read(".stversions/report.txt"), "old report");
    EXPECT_EQ(read(".stversions/sub/deep/plan.txt"), "old plan");
    EXPECT_FALSE(exists("report.txt"));
    EXPECT_FALSE(exists("sub")) << "an emptied directory would go out as a new one";
    EXPECT_EQ(read("new.txt"), "written since the start");
    EXPECT_EQ(read("scratch.tmp"), "ignored");
    EXPECT_EQ(read("cache/blob"), "ignored too");
    EXPECT_TRUE(exists(".stfolder/vantrel-whole"));
    EXPECT_EQ(read(".stignore"), "*.tmp\ncache\n");

    struct stat kept {};
    ASSERT_EQ(::stat((m_dir + "/.stversions/report.txt").c_str(), &kept), 0);
    // writeEarlier set the time an hour back and a plain rename would keep it, so the move has to
    // renew it.
    EXPECT_GE(kept.st_mtime, std::chrono::system_clock::to_time_t(m_startedAt))
        << "keep_deleted_days counts from the move";
}

TEST_F(EarlierReplicaTest, AKeptPathAlreadyTakenGetsSyncthingsVersionTag) {
    write(".stversions/report.txt", "deleted by a peer last week");
    writeEarlier("report.txt", "old report");

    moveEarlierReplicaAside(m_dir, m_startedAt);

    EXPECT_EQ(read(".stversions/report.txt"), "deleted by a peer last week");
    std::vector<std::string> tagged;
    for (const auto& entry : fs::directory_iterator(m_dir + "/.stversions")) {
        const std::string name = entry.path().filename().string();
        if (name != "report.txt") tagged.push_back(name);
    }
    ASSERT_EQ(tagged.size(), 1u);
    // 26 characters are "report~" with 7, the date and time with 15 and ".txt" with 4. Only the
    // prefix, the length and the ending are compared, not the digits.
    EXPECT_TRUE(tagged[0].rfind("report~", 0) == 0 && tagged[0].size() == 26 &&
                tagged[0].compare(tagged[0].size() - 4, 4, ".txt") == 0)
        << tagged[0] << " is not report~YYYYMMDD-HHMMSS.txt";
}

TEST_F(EarlierReplicaTest, PutBackRestoresWhatNothingTookThePlaceOf) {
    writeEarlier("a.txt", "old a");
    writeEarlier("dir/b.txt", "old b");
    const SMovedAside moved = moveEarlierReplicaAside(m_dir, m_startedAt);
    // This new a.txt takes the old one's place, so of the two files moved aside only dir/b.txt can
    // return, and its emptied directory has to be there again for that.
    write("a.txt", "pulled from the plant");

    EXPECT_EQ(putEarlierReplicaBack(moved.moves), 1u);

    EXPECT_EQ(read("a.txt"), "pulled from the plant");
    EXPECT_EQ(read(".stversions/a.txt"), "old a");
    EXPECT_EQ(read("dir/b.txt"), "old b");
}

}  // namespace
