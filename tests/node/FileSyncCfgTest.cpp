// Reading file_sync_cfg.xml into folders as written, and the files refused before Qt's
// DOM parser sees them.
#include "node/FileSyncCfg.h"

#include "tests/testutils/LogCapture.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

class FileSyncCfgTest : public ::testing::Test {
protected:
    // Returns the path the reader is to be given, so the file written and the one read are the
    // same. Log messages are compared against this path as well.
    std::string writeCfg(const std::string& content) {
        m_root.writeFile("cfg/platform/file_sync_cfg.xml", content);
        return m_root.cfgFile("platform", "file_sync_cfg.xml");
    }

    std::vector<std::string> errors() const { return m_log.messages(log4cplus::ERROR_LOG_LEVEL); }

    testutils::TempRoot m_root;
    testutils::LogCapture m_log;
};

TEST_F(FileSyncCfgTest, FoldersInDocumentOrderWithTheirSubtrees) {
    // A folder takes in what lies anywhere below it: outer gets process b and both patterns from
    // the nested folder as well as its own process a. The nested folder is also listed by itself,
    // after outer. Paths stay as written, double slash included, and a missing attribute gives an
    // empty string, even for the blacklist without a pattern.
    const std::string path = writeCfg(
        "<cfg><folder name='outer' path='/abs//o/'><x><process name='a'/></x>"
        "<folder path='i'><process name='b'/><blacklist pattern='*.tmp'/><blacklist/></folder>"
        "</folder><folder/></cfg>");
    std::vector<SFileSyncFolder> folders;

    ASSERT_TRUE(readFileSyncCfg(path, folders));

    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].name, "outer");
    EXPECT_EQ(folders[0].path.toStdString(), "/abs//o/");
    EXPECT_EQ(folders[0].processes, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(folders[0].patterns, (std::vector<std::string>{"*.tmp", ""}));
    EXPECT_EQ(folders[1].name, "");
    EXPECT_EQ(folders[1].path.toStdString(), "i");
    EXPECT_EQ(folders[1].processes, std::vector<std::string>{"b"});
    EXPECT_TRUE(folders[2].processes.empty());
    EXPECT_TRUE(folders[2].path.isEmpty());
    EXPECT_TRUE(errors().empty());
}

// Qt's DOM parser overflows the stack on a file of elements that are never closed.
TEST_F(FileSyncCfgTest, TooDeepIsAParseErrorNamingTheFile) {
    const std::string content = "<cfg>" + repeated("<folder>", 30000);
    const std::string path = writeCfg(content);
    std::vector<SFileSyncFolder> folders;

    ASSERT_FALSE(readFileSyncCfg(path, folders));

    const std::vector<std::string> logged = errors();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], path + " failed to parse dom! content:" + content);
    // rfind with position 0 tests for a prefix, which leaves the column number out of the check.
    EXPECT_EQ(logged[1].rfind("Error parsing XML: elements nest deeper than 256 levels at line 1 "
                              "column ",
                              0),
              0u)
        << logged[1];
}

TEST_F(FileSyncCfgTest, TooLargeIsRefusedWithoutLoggingTheContent) {
    // The spaces alone fill the 262144 bytes and the two tags add 11 more. The XML is well formed
    // and shallow, so only its size can be the reason for refusal.
    const std::string path = writeCfg("<cfg>" + std::string(256 * 1024, ' ') + "</cfg>");
    std::vector<SFileSyncFolder> folders;

    ASSERT_FALSE(readFileSyncCfg(path, folders));

    EXPECT_EQ(errors(), std::vector<std::string>{path + " is larger than 262144 bytes"});
}

}  // namespace
