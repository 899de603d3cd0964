#include "Logging.h"

#include "FileUtil.h"
#include "JournalAppender.h"
#include "PrivateRollingFileAppender.h"

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

namespace qor_public {
namespace {

const char* const kLoggerName = "vantrel";
const char* const kPattern = "%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%t] %m (%b:%L %M)%n";

// Why `file` cannot be appended to: log4cplus does not keep the reason.
std::string whyNotWritable(const std::string& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    struct statvfs disk;
    if (::statvfs(file.c_str(), &disk) == 0 && disk.f_bavail == 0) return std::strerror(ENOSPC);
    return "writing failed";
}

// A log file that cannot be written (a full disk, a directory that cannot be made) is
// told once, with the reason, on standard error, where the journal of a service under
// systemd reads it; log4cplus's own handler would repeat its bare "file is not open"
// for every record. Told again after the file was written once more.
class CLogFileErrorHandler : public log4cplus::ErrorHandler {
public:
    explicit CLogFileErrorHandler(std::string file) : m_strFile(std::move(file)) {}

    void error(const log4cplus::tstring& /*message*/) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bTold) return;
        m_bTold = true;
        writeStderrRecord(3, "vantrel: the log " + m_strFile +
                                 " cannot be written: " + whyNotWritable(m_strFile));
    }

    void reset() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bTold = false;
    }

private:
    const std::string m_strFile;
    std::mutex m_mutex;
    bool m_bTold = false;
};

void configureDefaultAppender() {
    const CNodeLayout layout = CFileUtil::getNodeLayout();
    CFileUtil::makeDataDir(layout.logDir());
    const std::string file = layout.serviceLog();
    log4cplus::SharedAppenderPtr appender(
        new CPrivateRollingFileAppender(file, 10 * 1024 * 1024, 5));
    appender->setErrorHandler(std::make_unique<CLogFileErrorHandler>(file));
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>(kPattern));
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.addAppender(appender);
    root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
}

}  // namespace

void StartLogSystem(const char* /*appName*/, const char* /*procName*/) {
    log4cplus::initialize();
    const std::string properties = CFileUtil::getPathOfCfgFile("log4cplus.properties", "platform");
    std::error_code error;
    if (std::filesystem::exists(properties, error)) {
        log4cplus::PropertyConfigurator::doConfigure(properties);
    } else {
        configureDefaultAppender();
    }
    // Under systemd the journal says why, whatever the properties file configures.
    if (stderrIsJournal()) {
        log4cplus::Logger::getRoot().addAppender(
            log4cplus::SharedAppenderPtr(new CJournalAppender(STDERR_FILENO)));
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
