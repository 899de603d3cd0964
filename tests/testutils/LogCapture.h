// Collects the log records written while it lives, for assertions on texts and
// levels.
#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/loglevel.h>

#include <mutex>
#include <string>
#include <vector>

namespace testutils {

struct LogRecord {
    log4cplus::LogLevel level;
    std::string message;
    std::string file;
    std::string function;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    // Messages of the given level, in the order written.
    std::vector<std::string> messages(log4cplus::LogLevel level) const;
    // How many records carry exactly this message.
    int count(const std::string& message) const;
    bool contains(log4cplus::LogLevel level, const std::string& message) const;
    void clear();

private:
    class Appender;
    log4cplus::SharedAppenderPtr m_appender;
    Appender* m_pAppender;
};

}  // namespace testutils
