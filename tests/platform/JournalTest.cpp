// The journal's side of the log: WARN and worse on a stream with their syslog priority,
// once per cause; and the service manager's notification socket.
#include "platform/JournalAppender.h"
#include "platform/Logging.h"
#include "platform/SystemdNotify.h"

#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using std::chrono::seconds;
using Clock = qor_public::CJournalAppender::Clock;

// A journal appender on a pipe, with a clock the test moves; records are made here,
// from lines that stand for places in the code.
class JournalAppenderTest : public ::testing::Test {
protected:
    // The logger takes every level and passes nothing on to its parents, so what is missing from
    // the pipe was left out by the appender. The appender reads m_now through the lambda, and the
    // test moves time by changing that member.
    JournalAppenderTest() {
        EXPECT_EQ(0, ::pipe(m_fds));
        m_appender = log4cplus::SharedAppenderPtr(
            new qor_public::CJournalAppender(m_fds[1], seconds(600), [this] { return m_now; }));
        m_logger.addAppender(m_appender);
        m_logger.setAdditivity(false);
        m_logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    }

    ~JournalAppenderTest() override {
        // The named logger outlives the fixture, so the appender has to go before the pipe and the
        // clock it uses.
        m_logger.removeAllAppenders();
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }

    // The file is the same for all records, so the line number alone tells one cause from another.
    void record(log4cplus::LogLevel level, const std::string& text, int line) {
        m_logger.forcedLog(level, text, "/src/vantrel/Cause.cpp", line, "cause()");
    }

    // What the appender wrote so far, line by line.
    std::vector<std::string> written() {
        ::close(m_fds[1]);
        // With the write end closed, read returns 0 once the pipe is empty instead of waiting for
        // more. Records therefore have to be made before this call.
        std::string text;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(m_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
        std::vector<std::string> lines;
        size_t from = 0;
        // Only text that ends in a newline becomes a line, so a record written without one would
        // be missing from the result.
        for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
            lines.push_back(text.substr(from, end - from));
        }
        return lines;
    }

    int m_fds[2] = {-1, -1};
    Clock::time_point m_now{};
    log4cplus::Logger m_logger = log4cplus::Logger::getInstance("journal-test");
    log4cplus::SharedAppenderPtr m_appender;
};

TEST_F(JournalAppenderTest, WarningsAndWorseCarryTheirPriorityAndWhere) {
    struct {
        log4cplus::LogLevel level;
        const char* expected;  // nullptr: not written
    } const cases[] = {
        {log4cplus::DEBUG_LOG_LEVEL, nullptr},
        {log4cplus::INFO_LOG_LEVEL, nullptr},
        {log4cplus::WARN_LOG_LEVEL, "<4>bus lost (Cause.cpp:12)"},
        {log4cplus::ERROR_LOG_LEVEL, "<3>bus lost (Cause.cpp:13)"},
        {log4cplus::FATAL_LOG_LEVEL, "<2>bus lost (Cause.cpp:14)"},
    };
    int line = 9;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        record(c.level, "bus lost", ++line);
        if (c.expected != nullptr) expected.push_back(c.expected);
    }
    EXPECT_EQ(expected, written());
}

TEST_F(JournalAppenderTest, ACauseIsWrittenOnceAQuietPeriodAndSaysWhatItLeftOut) {
    // The times are 0, 1, 599, 601, 602 and 1202 s. The period of 600 s runs from the last record
    // written, not the last one seen: attempt 4 is only 2 s after attempt 3 but 601 s after
    // attempt 1, so it is written and reports two left out. Attempt 6 comes 601 s after attempt 4
    // and reports one. The attempt number in the text does not make a new cause.
    record(log4cplus::ERROR_LOG_LEVEL, "cannot connect, attempt 1", 20);
    m_now += seconds(1);
    record(log4cplus::ERROR_LOG_LEVEL, "cannot connect, attempt 2", 20);
    record(log4cplus::WARN_LOG_LEVEL, "another cause", 30);
    m_now += seconds(598);
    record(log4cplus::ERROR_LOG_LEVEL, "cannot connect, attempt 3", 20);
    m_now += seconds(2);  // 601 s after the first
    record(log4cplus::ERROR_LOG_LEVEL, "cannot connect, attempt 4", 20);
    m_now += seconds(1);
    record(log4cplus::ERROR_LOG_LEVEL, "cannot connect, attempt 5", 20);
    m_now += seconds(600);
    record(log4cplus::ERROR_LOG_LEVEL, "cannot connect, attempt 6", 20);
    const std::vector<std::string> expected{
        "<3>cannot connect, attempt 1 (Cause.cpp:20)",
        "<4>another cause (Cause.cpp:30)",
        "<3>cannot connect, attempt 4 (Cause.cpp:20) [2 more like it not repeated]",
        "<3>cannot connect, attempt 6 (Cause.cpp:20) [1 more like it not repeated]",
    };
    EXPECT_EQ(expected, written());
}

// A datagram socket of the test's own standing for the service manager's.
class NotifySocketTest : public ::testing::Test {
protected:
    // The variable belongs to the whole process; left set, it would point later tests at a socket
    // that is gone.
    ~NotifySocketTest() override {
        if (m_fd >= 0) ::close(m_fd);
        ::unsetenv("NOTIFY_SOCKET");
    }

    // Binds `name` (a path, or '@' and an abstract name) and names it in NOTIFY_SOCKET.
    void listen(const std::string& name) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        // The length is part of an abstract name, so it must cover exactly the bytes given, with
        // the leading @ turned into a NUL. A path is counted with its terminating NUL, which the
        // zeroed address already holds.
        socklen_t length = offsetof(sockaddr_un, sun_path) + name.size();
        if (name[0] == '@') {
            address.sun_path[0] = '\0';
        } else {
            ++length;
        }
        ASSERT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length))
            << std::strerror(errno);
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    }

    std::string received() {
        char buffer[512];
        // MSG_DONTWAIT makes a missing datagram an empty string and a failed comparison instead of
        // a test that hangs.
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
    }

    testutils::TempRoot m_root;
    int m_fd = -1;
};

TEST_F(NotifySocketTest, ADatagramReachesAPathOrAnAbstractSocket) {
    // Abstract names are not tied to the temporary root, so the process id keeps test runs at the
    // same time from colliding.
    for (const std::string& name :
         {m_root.dataDir() + "/notify", "@vantrel-notify-test-" + std::to_string(::getpid())}) {
        SCOPED_TRACE(name);
        listen(name);
        EXPECT_TRUE(
            qor_public::notifyServiceManager("READY=1\nSTATUS=OK - 2 of 2 peers connected"));
        EXPECT_EQ("READY=1\nSTATUS=OK - 2 of 2 peers connected", received());
        ::close(m_fd);
        // The next round opens a new socket; until then -1 keeps the destructor from closing this
        // number again.
        m_fd = -1;
    }
}

TEST_F(NotifySocketTest, WithoutAManagerListeningNothingIsSent) {
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(qor_public::notifyServiceManager("WATCHDOG=1"));
    // Three ways of having no listener: an empty value, a path that is not absolute, and an
    // absolute path with nothing there. Each must give false.
    for (const char* name : {"", "relative/notify", "/nonexistent-dir/notify"}) {
        ::setenv("NOTIFY_SOCKET", name, 1);
        EXPECT_FALSE(qor_public::notifyServiceManager("WATCHDOG=1")) << name;
    }
}

}  // namespace
