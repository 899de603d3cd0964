/*
 * Writes log records of WARN and above as single prefixed lines and holds back repeats from the
 * same place in the code. Each place has an entry with the time of its last written line and the
 * number left out since. The helpers at the end decide whether standard error is the journal and
 * write one record there without going through log4cplus.
 */
#include "JournalAppender.h"

#include <log4cplus/spi/loggingevent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace qor_public {
namespace {

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One write, so that lines of concurrent writers never interleave.
void writeLine(int fd, const std::string& line) {
    // write() may take only part of the line, so the rest is sent from where it stopped.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) return;  // nowhere else to tell
        done += static_cast<size_t>(n);
    }
}

}  // namespace

CJournalAppender::CJournalAppender(int fd, std::chrono::seconds quiet,
                                   std::function<Clock::time_point()> clock)
    : m_nFd(fd), m_quiet(quiet), m_clock(std::move(clock)) {
    setName(LOG4CPLUS_TEXT("journal"));
}

// log4cplus needs this call in the most derived destructor: it closes the appender through the
// virtual close(), which the base destructor can no longer reach.
CJournalAppender::~CJournalAppender() { destructorImpl(); }

void CJournalAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
    const int priority = journalPriority(event.getLogLevel());
    if (priority < 0) return;
    // Only the base name counts, so files of the same name in different directories share a cause
    // when the line is equal too.
    const std::string where = baseName(event.getFile()) + ":" + std::to_string(event.getLine());
    const Clock::time_point now = m_clock();
    const auto known = m_mapCauses.find(where);
    // Records held back do not move `written`, so a steady stream still gives a line each period.
    // With a quiet time of 600 s and one record a second, the line at 0 s is followed by 599
    // counted ones and the next line at 600 s reports them.
    if (known != m_mapCauses.end() && now - known->second.written < m_quiet) {
        ++known->second.leftOut;
        return;
    }
    std::string line =
        "<" + std::to_string(priority) + ">" + event.getMessage() + " (" + where + ")";
    if (known != m_mapCauses.end() && known->second.leftOut > 0) {
        line += " [" + std::to_string(known->second.leftOut) + " more like it not repeated]";
    }
    writeLine(m_nFd, line + "\n");
    // Starts a new quiet period with the count back at zero.
    m_mapCauses[where] = SCause{now, 0};
}

int journalPriority(log4cplus::LogLevel level) {
    // Tested from the highest down, so a custom level between two standard ones takes the lower
    // one's priority.
    if (level >= log4cplus::FATAL_LOG_LEVEL) return 2;
    if (level >= log4cplus::ERROR_LOG_LEVEL) return 3;
    if (level >= log4cplus::WARN_LOG_LEVEL) return 4;
    return -1;
}

bool stderrIsJournal() {
    const char* const stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat st;
    if (::fstat(STDERR_FILENO, &st) != 0) return false;
    // The variable alone proves nothing: a child process inherits it even when its standard error
    // was redirected elsewhere.
    return static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

void writeStderrRecord(int priority, const std::string& line) {
    const std::string prefix = stderrIsJournal() ? "<" + std::to_string(priority) + ">" : "";
    writeLine(STDERR_FILENO, prefix + line + "\n");
}

}  // namespace qor_public
