/*
 * Attaches an appender to the platform's logger for the life of a LogCapture and copies each event
 * it receives into a list. The queries search a copy of that list taken under the appender's
 * mutex, so they can run while other threads log.
 */
#include "LogCapture.h"

#include "platform/Logging.h"

#include <log4cplus/spi/loggingevent.h>

#include <algorithm>

namespace testutils {

class LogCapture::Appender : public log4cplus::Appender {
public:
    // log4cplus needs this call in the derived destructor, because it uses the virtual close(),
    // which the base destructor could no longer reach here.
    ~Appender() override { destructorImpl(); }
    void close() override {}

    std::vector<LogRecord> records() const {
        std::lock_guard<std::mutex> lock(m_recordsMutex);
        return m_records;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_recordsMutex);
        m_records.clear();
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        std::lock_guard<std::mutex> lock(m_recordsMutex);
        m_records.push_back({event.getLogLevel(), event.getMessage(), event.getFile(),
                             event.getFunction()});
    }

private:
    mutable std::mutex m_recordsMutex;
    std::vector<LogRecord> m_records;
};

// The raw pointer gives access to records() and clear(), which the base type lacks; m_appender
// holds the reference that keeps it valid.
LogCapture::LogCapture() : m_pAppender(new Appender) {
    m_appender = log4cplus::SharedAppenderPtr(m_pAppender);
    log4cplus::Logger logger = qor_public::getLogger();
    // Lets records of every level pass the logger's own threshold.
    logger.setLogLevel(log4cplus::ALL_LOG_LEVEL);
    logger.addAppender(m_appender);
}

// Otherwise the logger's own reference would keep the appender alive and collecting.
LogCapture::~LogCapture() { qor_public::getLogger().removeAppender(m_appender); }

std::vector<LogRecord> LogCapture::records() const { return m_pAppender->records(); }

std::vector<std::string> LogCapture::messages(log4cplus::LogLevel level) const {
    std::vector<std::string> out;
    for (const LogRecord& record : records()) {
        if (record.level == level) out.push_back(record.message);
    }
    return out;
}

// Counts across all levels and compares the whole text.
int LogCapture::count(const std::string& message) const {
    const std::vector<LogRecord> all = records();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const LogRecord& r) {
        return r.message == message;
    }));
}

bool LogCapture::contains(log4cplus::LogLevel level, const std::string& message) const {
    for (const LogRecord& record : records()) {
        if (record.level == level && record.message == message) return true;
    }
    return false;
}

void LogCapture::clear() { m_pAppender->clear(); }

}  // namespace testutils
