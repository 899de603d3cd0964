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

// `text` with control characters (C0, DEL) written as \n, \r, \t or \xNN, so that a
// file name or an answer from outside cannot forge, cut or colour a log record.
std::string escapeForLog(const std::string& text);

}  // namespace qor_public

// printf-style records carrying level, thread, file, line and function. A record is
// formatted only when the logger is enabled for its level.
#define QLOG_INFO(...) LOG4CPLUS_INFO_FMT(qor_public::getLogger(), __VA_ARGS__)
#define QLOG_WARN(...) LOG4CPLUS_WARN_FMT(qor_public::getLogger(), __VA_ARGS__)
#define QLOG_ERROR(...) LOG4CPLUS_ERROR_FMT(qor_public::getLogger(), __VA_ARGS__)
#define QLOG_FATAL(...) LOG4CPLUS_FATAL_FMT(qor_public::getLogger(), __VA_ARGS__)
