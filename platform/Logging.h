// Logging library of the platform: one log4cplus logger per process.
#pragma once

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <string>

namespace qor_public {

// Configures log4cplus from ROOT/cfg/platform/log4cplus.properties when that file
// exists, else a rolling file appender on ROOT/data/log/vantrel.log.
void StartLogSystem(const char* appName, const char* procName);
void StopLogSystem();
log4cplus::Logger getLogger();

// `text` with control characters (C0, DEL) written as \n, \r, \t or \xNN and
// backslashes doubled, so that a file name or an answer from outside cannot forge,
// cut or colour a log record, and reads back unambiguously.
std::string escapeForLog(const std::string& text);

// The message of a QLOG_* record: printf-style, with control characters escaped as
// escapeForLog does. Backslashes are kept, so that text escaped before is not
// escaped twice and messages without control characters stay byte for byte.
std::string formatLogRecord(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qor_public

// printf-style records carrying level, thread, file, line and function. A record is
// formatted only when the logger is enabled for its level, and control characters
// in the formatted message are escaped, so no argument can forge or cut a record.
#define QLOG_AT(level, ...)                                                                     \
    do {                                                                                        \
        const log4cplus::Logger qlogLogger = qor_public::getLogger();                           \
        if (qlogLogger.isEnabledFor(level)) {                                                   \
            qlogLogger.forcedLog(level, qor_public::formatLogRecord(__VA_ARGS__),               \
                                 LOG4CPLUS_MACRO_FILE(), __LINE__, LOG4CPLUS_MACRO_FUNCTION()); \
        }                                                                                       \
    } while (false)
#define QLOG_INFO(...) QLOG_AT(log4cplus::INFO_LOG_LEVEL, __VA_ARGS__)
#define QLOG_WARN(...) QLOG_AT(log4cplus::WARN_LOG_LEVEL, __VA_ARGS__)
#define QLOG_ERROR(...) QLOG_AT(log4cplus::ERROR_LOG_LEVEL, __VA_ARGS__)
#define QLOG_FATAL(...) QLOG_AT(log4cplus::FATAL_LOG_LEVEL, __VA_ARGS__)
