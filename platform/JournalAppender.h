// WARN, ERROR and FATAL records on a stream the system journal reads (a service's
// standard error under systemd), each line opened by its syslog priority: "<4>" for a
// warning, "<3>" for an error, "<2>" for a fatal record, so that `journalctl -u` shows
// why the service complains or ends, at the right priority.
//
// One line per cause: a record from the same place in the code as one written in the
// last `quiet` period is counted instead of written; the next one written after the
// period says how many were left out. A bus that stays down, or a disk that stays full,
// leaves one line, not one a second.
#pragma once

#include <log4cplus/appender.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace qor_public {

class CJournalAppender : public log4cplus::Appender {
public:
    using Clock = std::chrono::steady_clock;

    explicit CJournalAppender(int fd, std::chrono::seconds quiet = std::chrono::minutes(10),
                              std::function<Clock::time_point()> clock = Clock::now);
    ~CJournalAppender() override;

    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override;

private:
    struct SCause {
        Clock::time_point written;
        unsigned long leftOut = 0;
    };

    const int m_nFd;
    const std::chrono::seconds m_quiet;
    const std::function<Clock::time_point()> m_clock;
    std::map<std::string, SCause> m_mapCauses;  // by file and line
};

// The syslog priority of a log4cplus level: 4 for WARN, 3 for ERROR, 2 for FATAL; -1
// below WARN.
int journalPriority(log4cplus::LogLevel level);

// True when standard error is the journal's stream: $JOURNAL_STREAM holds its device and
// inode ("<dev>:<ino>"), as systemd sets it for a service whose output goes there.
bool stderrIsJournal();

// Writes `line` on standard error as one record of priority `priority`, prefixed as the
// journal reads it when standard error is the journal's stream.
void writeStderrRecord(int priority, const std::string& line);

}  // namespace qor_public
