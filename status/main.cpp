// vantrel-status: the sync health of the node whose install root holds this executable,
// as text for people or as JSON for scripts, with the exit status of a monitoring
// plugin (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN). It changes nothing on the node.
#include "platform/SysInfo.h"
#include "rest/JsonObjectMapper.h"
#include "status/NodeStatus.h"
#include "status/StatusText.h"

#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

namespace {

const int kUnknown = 3;

const char* const kUsage =
    "usage: vantrel-status [--json]\n"
    "Prints the sync health of this node: the service, Syncthing, the peers, the folders\n"
    "and the alarms. --json prints it as one JSON object.\n"
    "Exit status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n";

// What the libraries log (a malformed sysinfo.xml, say) goes to stderr; the service's
// own log is not this program's to write.
void logToStderr() {
    log4cplus::SharedAppenderPtr appender(new log4cplus::ConsoleAppender(true, true));
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>("vantrel-status: %m%n"));
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.addAppender(appender);
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
}

int printStatus(bool json, std::chrono::steady_clock::time_point started) {
    boost::shared_ptr<CSysInfoInterface> sysInfo;
    if (!createSysInfoInstance(sysInfo)) {
        std::cout << "VANTREL UNKNOWN - the system information cannot be opened" << std::endl;
        return kUnknown;
    }
    const CStatusReportDTO report = collectNodeStatus(*sysInfo, started + kSyncthingTimeBudget);
    if (json) {
        std::cout << CJsonObjectMapper().writeToString(report) << std::endl;
    } else {
        std::cout << formatStatusText(report, ::isatty(STDOUT_FILENO) == 1) << std::flush;
    }
    return report.exitCode;
}

}  // namespace

int main(int argc, char* argv[]) {
    const auto started = std::chrono::steady_clock::now();
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else {
            const bool help =
                std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
            (help ? std::cout : std::cerr) << kUsage;
            return help ? 0 : kUnknown;
        }
    }
    log4cplus::Initializer logging;
    logToStderr();
    try {
        return printStatus(json, started);
    } catch (const std::exception& e) {
        std::cout << "VANTREL UNKNOWN - " << e.what() << std::endl;
        return kUnknown;
    }
}
