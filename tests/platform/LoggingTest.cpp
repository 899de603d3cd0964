#include "platform/Logging.h"
#include "platform/PrivateRollingFileAppender.h"

#include "tests/testutils/LogCapture.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>

namespace {

struct EscapeCase {
    const char* name;
    std::string text;
    std::string escaped;
};

// gtest prints a parameter in its messages; the name says which case failed.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeForLogTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeForLogTest, WritesControlCharactersAndBackslashesAsEscapes) {
    EXPECT_EQ(GetParam().escaped, qor_public::escapeForLog(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeForLogTest,
    ::testing::Values(EscapeCase{"Plain", "docs/a b.txt", "docs/a b.txt"},
                      EscapeCase{"Utf8IsKept", "冲突.txt", "冲突.txt"},
                      EscapeCase{"ForgedRecord", "a\n2025-01-01 ERROR forged",
                                 "a\\n2025-01-01 ERROR forged"},
                      EscapeCase{"CarriageReturnAndTab", "a\rb\tc", "a\\rb\\tc"},
                      EscapeCase{"TerminalColour", "\x1b[31mred", "\\x1B[31mred"},
                      EscapeCase{"NulDoesNotCutTheText", std::string("a\0b", 3), "a\\x00b"},
                      EscapeCase{"OtherControls", "\x01\x1f\x7f", "\\x01\\x1F\\x7F"},
                      EscapeCase{"Backslash", "a\\nb", "a\\\\nb"}),
    [](const ::testing::TestParamInfo<EscapeCase>& param) { return param.param.name; });

// Every QLOG_* record has its control characters escaped, even when the caller
// passed outside text unescaped; text escaped before keeps its backslashes.
class LoggedRecordTest : public ::testing::TestWithParam<EscapeCase> {
protected:
    testutils::LogCapture m_log;
};

TEST_P(LoggedRecordTest, MessageHasNoControlCharacters) {
    QLOG_WARN("file [%s]", GetParam().text.c_str());
    const std::vector<testutils::LogRecord> records = m_log.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("file [" + GetParam().escaped + "]", records[0].message);
    EXPECT_NE(std::string::npos, records[0].file.find("LoggingTest.cpp")) << records[0].file;
    EXPECT_NE(std::string::npos, records[0].function.find("MessageHasNoControlCharacters"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LoggedRecordTest,
    ::testing::Values(EscapeCase{"Plain", "冲突 node1", "冲突 node1"},
                      EscapeCase{"ForgedRecord", "a\nINFO forged", "a\\nINFO forged"},
                      EscapeCase{"TerminalColour", "\x1b[2J", "\\x1B[2J"},
                      EscapeCase{"EscapedBeforeStaysAsItIs", "a\\nb", "a\\nb"}),
    [](const ::testing::TestParamInfo<EscapeCase>& param) { return param.param.name; });

TEST(LoggedRecordNulTest, NulInTheFormattedMessageDoesNotCutIt) {
    testutils::LogCapture log;
    QLOG_ERROR("before%cafter", '\0');
    ASSERT_EQ(1u, log.records().size());
    EXPECT_EQ("before\\x00after", log.records()[0].message);
}

// The log and its backups stay closed to other users whatever the umask, also
// across a roll-over, which makes a new file.
TEST(PrivateRollingFileAppenderTest, LogAndBackupsAreClosedToOthers) {
    testutils::TempRoot root;
    const mode_t oldUmask = ::umask(0);
    const std::string file = root.dataDir() + "/test.log";
    log4cplus::SharedAppenderPtr appender(
        new qor_public::CPrivateRollingFileAppender(file, 200 * 1024, 2));
    log4cplus::Logger logger = log4cplus::Logger::getInstance("rollover-test");
    logger.addAppender(appender);
    const std::string line(200, 'x');
    for (int i = 0; i < 2000; ++i) LOG4CPLUS_INFO(logger, line);
    logger.removeAllAppenders();
    ::umask(oldUmask);

    for (const std::string& path : {file, file + ".1"}) {
        struct stat st {};
        ASSERT_EQ(0, ::stat(path.c_str(), &st)) << path << " missing: no roll-over";
        EXPECT_EQ(0640u, st.st_mode & 07777u) << path;
    }
}

}  // namespace
