/*
 * Checks how CFileUtil tidies paths and where it looks for binaries, configuration and data.
 * Tidying is tested on text alone, from a table; the other tests build a temporary root and
 * compare the answers with its paths. A binary is taken from the root's bin directory if it is
 * executable there, then from PATH.
 */
#include "platform/FileUtil.h"

#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

namespace {

using qor_public::CFileUtil;

struct SimplePathCase {
    const char* path;
    const char* simple;
};

// gtest calls this to print a parameter; without it a failing case would show as raw bytes.
void PrintTo(const SimplePathCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class SimplePathTest : public ::testing::TestWithParam<SimplePathCase> {};

TEST_P(SimplePathTest, ResolvesDotsAndRepeatedSeparators) {
    EXPECT_EQ(GetParam().simple, CFileUtil::getSimplePath(GetParam().path));
}

// Above the root a .. has nowhere to go and vanishes, while in a relative path it has to stay: in
// a/../../b the first one cancels a and the second is kept, giving ../b. A path with nothing left
// becomes a single dot.
INSTANTIATE_TEST_SUITE_P(
    Paths, SimplePathTest,
    ::testing::Values(SimplePathCase{"/a/b/../c", "/a/c"}, SimplePathCase{"/a//b/./c/", "/a/b/c"},
                      SimplePathCase{"/opt/root/app/bin/../../data/log", "/opt/root/data/log"},
                      SimplePathCase{"/..", "/"}, SimplePathCase{"/../a", "/a"},
                      SimplePathCase{"/", "/"}, SimplePathCase{"a/./b//c", "a/b/c"},
                      SimplePathCase{"a/..", "."}, SimplePathCase{"a/../../b", "../b"},
                      SimplePathCase{"../../x", "../../x"}, SimplePathCase{"./", "."}));

// PATH is replaced for the test and given back afterwards.
class PathOfBinFileTest : public ::testing::Test {
protected:
    // The old value is copied before setenv, which may invalidate what getenv returned. PATH then
    // holds one directory, so no tool of the machine can be found by chance.
    PathOfBinFileTest() : m_strSavedPath(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", (m_root.path() + "/elsewhere").c_str(), 1);
    }
    ~PathOfBinFileTest() override { ::setenv("PATH", m_strSavedPath.c_str(), 1); }

    std::string installed() const { return m_root.binDir() + "/tool"; }
    std::string onPath() const { return m_root.path() + "/elsewhere/tool"; }

    testutils::TempRoot m_root;
    const std::string m_strSavedPath;
};

TEST_F(PathOfBinFileTest, PrefersTheExecutableInTheInstallRoot) {
    m_root.writeFile("app/bin/tool", "#!/bin/sh\n", 0755);
    m_root.writeFile("elsewhere/tool", "#!/bin/sh\n", 0755);
    EXPECT_EQ(installed(), CFileUtil::getPathOfBinFile("tool"));
}

TEST_F(PathOfBinFileTest, TakesPathWhenTheInstalledFileIsNotExecutable) {
    m_root.writeFile("app/bin/tool", "#!/bin/sh\n", 0644);
    m_root.writeFile("elsewhere/tool", "#!/bin/sh\n", 0755);
    EXPECT_EQ(onPath(), CFileUtil::getPathOfBinFile("tool"));
}

// The answer is a path even when no such file exists, so a result does not prove that there is
// something to run.
TEST_F(PathOfBinFileTest, AnswersTheInstallRootWhenFoundNowhere) {
    EXPECT_EQ(installed(), CFileUtil::getPathOfBinFile("tool"));
}

TEST(FileUtilTest, RootPathsFollowTheModuleDirectory) {
    testutils::TempRoot root;
    EXPECT_EQ(root.binDir(), CFileUtil::getCurModuleDir());
    EXPECT_EQ(root.cfgFile("product", "file_sync_cfg.xml"),
              CFileUtil::getPathOfCfgFile("file_sync_cfg.xml", "product"));
    const std::string run = CFileUtil::makeDataDir(CFileUtil::getNodeLayout().runDir());
    EXPECT_EQ(root.dataDir() + "/run", run);
    EXPECT_TRUE(std::filesystem::is_directory(run)) << "created when missing";
}

}  // namespace
