/*
 * Sets up log4cplus for the process and hands out its one named logger. StartLogSystem takes the
 * appenders and levels from a properties file if there is one, else it puts a single rolling file
 * on the root logger. The named logger gets no appender here, so in that default setup its records
 * reach the file through the root.
 */
#include "Logging.h"

#include "FileUtil.h"
#include "PrivateRollingFileAppender.h"

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>

#include <filesystem>
#include <memory>

namespace qor_public {
namespace {

const char* const kLoggerName = "vantrel";
const char* const kPattern = "%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%t] %m (%b:%L %M)%n";

void configureDefaultAppender() {
    // getDataDir creates the directory, which must exist before the appender's constructor opens
    // the file.
    const std::string file = CFileUtil::getDataDir("log") + "/vantrel.log";
    log4cplus::SharedAppenderPtr appender(
        new CPrivateRollingFileAppender(file, 10 * 1024 * 1024, 5));
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>(kPattern));
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.addAppender(appender);
    root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
}

}  // namespace

void StartLogSystem(const char* /*appName*/, const char* /*procName*/) {
    // The library must be initialised before any logger or configurator is used.
    log4cplus::initialize();
    const std::string properties = CFileUtil::getPathOfCfgFile("log4cplus.properties", "platform");
    std::error_code error;
    if (std::filesystem::exists(properties, error)) {
        log4cplus::PropertyConfigurator::doConfigure(properties);
    } else {
        configureDefaultAppender();
    }
}

void StopLogSystem() {
    log4cplus::Logger::getRoot().closeNestedAppenders();
    log4cplus::Logger::getRoot().removeAllAppenders();
    // Records written after the stop go nowhere; that is not worth a warning.
    log4cplus::helpers::LogLog::getLogLog()->setQuietMode(true);
}

log4cplus::Logger getLogger() { return log4cplus::Logger::getInstance(kLoggerName); }

}  // namespace qor_public
