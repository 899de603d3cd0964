// The ignore file replaces whatever has its name and never writes through a link.
#include "syncthing/config/IgnoreFile.h"
#include "tests/testutils/LogCapture.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class IgnoreFileTest : public ::testing::Test {
protected:
    IgnoreFileTest() : m_dir(fs::path(m_root.path()) / "folder") { fs::create_directories(m_dir); }

    testutils::TempRoot m_root;
    testutils::LogCapture m_log;
    fs::path m_dir;
};

TEST_F(IgnoreFileTest, PatternsOnePerLineThenAnEmptyLine) {
    ASSERT_TRUE(writeIgnoreFile(m_dir, {"*.tmp", "cache"}));
    EXPECT_EQ(contentOf(m_dir / ".stignore"), "*.tmp\ncache\n\n");
    EXPECT_EQ(fs::status(m_dir / ".stignore").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    ASSERT_TRUE(writeIgnoreFile(m_dir, {}));
    EXPECT_EQ(contentOf(m_dir / ".stignore"), "\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST_F(IgnoreFileTest, LinkInItsPlaceIsReplacedNotFollowed) {
    const fs::path precious = fs::path(m_root.path()) / "precious";
    std::ofstream(precious) << "precious data";
    fs::create_symlink(precious, m_dir / ".stignore");

    ASSERT_TRUE(writeIgnoreFile(m_dir, {"*.tmp"}));

    EXPECT_EQ(contentOf(precious), "precious data");
    EXPECT_FALSE(fs::is_symlink(m_dir / ".stignore"));
    EXPECT_EQ(contentOf(m_dir / ".stignore"), "*.tmp\n\n");
    EXPECT_TRUE(m_log.contains(log4cplus::WARN_LOG_LEVEL, "replacing the symbolic link " +
                                                              (m_dir / ".stignore").string() +
                                                              " with a regular ignore file"));
}

TEST_F(IgnoreFileTest, DanglingLinkIsReplacedWithoutCreatingItsTarget) {
    const fs::path target = fs::path(m_root.path()) / "created-by-us";
    fs::create_symlink(target, m_dir / ".stignore");

    ASSERT_TRUE(writeIgnoreFile(m_dir, {"x"}));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(contentOf(m_dir / ".stignore"), "x\n\n");
}

TEST_F(IgnoreFileTest, MissingDirectoryIsAnErrorNamingIt) {
    EXPECT_FALSE(writeIgnoreFile(m_dir / "gone", {"x"}));
    EXPECT_TRUE(
        m_log.contains(log4cplus::ERROR_LOG_LEVEL,
                       "cannot write syncthing ignore file to dir:" + (m_dir / "gone").string()));
}

}  // namespace
