// The commands' counters: what reads as a count, that a command adds only to a counter
// the service made and never loses a count to another run at the same time, and that
// the service's start makes a counter its group may add to and resets only one that
// does not read.
#include "node/CounterFile.h"

#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// path() and write() name the same file by two routes, one absolute and one relative to the root,
// so a change to one needs the same change to the other.
class CounterFileTest : public ::testing::Test {
protected:
    std::string path() const { return m_root.dataDir() + "/run/kept_files.count"; }
    void write(const std::string& content) const {
        m_root.writeFile("data/run/kept_files.count", content);
    }
    std::string content() const { return testutils::TempRoot::readFile(path()); }

    testutils::TempRoot m_root;
};

struct SReadCase {
    const char* name;
    std::string content;
    std::optional<std::int64_t> count;
};

// CounterFileTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CounterFileReadTest : public CounterFileTest,
                            public ::testing::WithParamInterface<SReadCase> {};

TEST_P(CounterFileReadTest, ReadsOnlyACount) {
    write(GetParam().content);
    EXPECT_EQ(readCounterFile(path()), GetParam().count);
}

// A count is decimal digits with at most one newline after them. The largest is INT64_MAX; one
// more does not fit and reads as no count, not as a wrapped or clipped number.
INSTANTIATE_TEST_SUITE_P(
    Cases, CounterFileReadTest,
    ::testing::Values(SReadCase{"Zero", "0\n", 0}, SReadCase{"WithoutNewline", "42", 42},
                      SReadCase{"Largest", "9223372036854775807\n", INT64_MAX},
                      SReadCase{"TooLarge", "9223372036854775808\n", std::nullopt},
                      SReadCase{"Empty", "", std::nullopt},
                      SReadCase{"OnlyANewline", "\n", std::nullopt},
                      SReadCase{"Negative", "-3\n", std::nullopt},
                      SReadCase{"Spaces", " 3\n", std::nullopt},
                      SReadCase{"TwoLines", "3\n4\n", std::nullopt},
                      SReadCase{"Text", "three\n", std::nullopt}),
    [](const ::testing::TestParamInfo<SReadCase>& param) { return param.param.name; });

TEST_F(CounterFileTest, ACommandAddsOnlyToACounterThatReads) {
    std::string error;
    EXPECT_FALSE(addToCounterFile(path(), 1, error));
    EXPECT_FALSE(fs::exists(path())) << "a command never makes a counter";
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;

    write("garbage\n");
    // Emptied so that the message checked below can only come from the next call.
    error.clear();
    EXPECT_FALSE(addToCounterFile(path(), 1, error));
    EXPECT_EQ(content(), "garbage\n") << "left as it was";
    EXPECT_NE(error.find("does not hold a count"), std::string::npos) << error;

    // This is INT64_MAX - 1: adding 2 would overflow and is refused, and so is adding 0. The
    // single check after both calls shows that neither changed the file.
    write("9223372036854775806\n");
    EXPECT_FALSE(addToCounterFile(path(), 2, error)) << "past the largest count";
    EXPECT_FALSE(addToCounterFile(path(), 0, error));
    EXPECT_EQ(readCounterFile(path()), INT64_MAX - 1);

    write("99\n");
    EXPECT_TRUE(addToCounterFile(path(), 1, error)) << error;
    EXPECT_EQ(content(), "100\n");
    EXPECT_TRUE(addToCounterFile(path(), 20, error)) << error;
    EXPECT_EQ(readCounterFile(path()), 120);
}

// Syncthing may run vantrel-keep for several files at once, and a restore may run
// meanwhile: every run's count is there at the end.
TEST_F(CounterFileTest, RunsAtTheSameTimeLoseNoCount) {
    // The counter must exist before the fork, since adding does not create it.
    write("0\n");
    constexpr int kRuns = 6;
    constexpr int kAddsPerRun = 300;
    std::vector<pid_t> runs;
    for (int run = 0; run < kRuns; ++run) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves by _exit on both paths, so it does not go on into the rest of the test,
        // run the fixture's destructor on the shared directory, or flush output buffers copied
        // from the parent. Its exit status is how a failed add reaches the parent.
        if (pid == 0) {
            std::string error;
            for (int add = 0; add < kAddsPerRun; ++add) {
                if (!addToCounterFile(path(), 1, error)) ::_exit(1);
            }
            ::_exit(0);
        }
        runs.push_back(pid);
    }
    // All children have to end before the count is read; it should then be 6 * 300 = 1800.
    for (const pid_t pid : runs) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(readCounterFile(path()), kRuns * kAddsPerRun);
}

TEST_F(CounterFileTest, TheServiceMakesACounterItsGroupMayAddTo) {
    fs::create_directories(m_root.dataDir() + "/run");
    // This mask takes all group bits away, so creating with mode 0660 alone would give 0600. The
    // old mask is put back before the first ASSERT, because a failed ASSERT returns at once and
    // the mask belongs to the whole process.
    const mode_t umask = ::umask(077);
    std::string error;
    const bool created = createCounterFile(path(), error);
    ::umask(umask);
    ASSERT_TRUE(created) << error;
    EXPECT_EQ(content(), "0\n");
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u) << "whatever the umask";

    write("17\n");
    EXPECT_TRUE(createCounterFile(path(), error)) << error;
    EXPECT_EQ(content(), "17\n") << "a count goes on across a restart";

    write("17 files\n");
    EXPECT_TRUE(createCounterFile(path(), error)) << error;
    EXPECT_EQ(content(), "0\n") << "one that does not read starts again";

    // The parent directory is missing, and creating a counter does not make it.
    EXPECT_FALSE(createCounterFile(m_root.dataDir() + "/nowhere/x.count", error));
    EXPECT_NE(error.find("nowhere"), std::string::npos) << error;
}

}  // namespace
