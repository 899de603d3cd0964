// vantrel-status: the sync health of the node whose install root holds this executable,
// as text for people, as JSON for scripts or as Prometheus metrics, with the exit status
// of a monitoring plugin (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN). It changes nothing on
// the node.
#include "node/NodeLayout.h"
#include "platform/FileUtil.h"
#include "platform/SysInfo.h"
#include "rest/JsonObjectMapper.h"
#include "settings/ServiceSettings.h"
#include "status/ClusterStatus.h"
#include "status/NodeStatus.h"
#include "status/PrometheusText.h"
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
#include <optional>
#include <stdexcept>
#include <string>

namespace {

const int kUnknown = 3;

const char* const kUsage =
    "usage: vantrel-status [--json | --prometheus]\n"
    "       vantrel-status --cluster [--json]\n"
    "Prints the sync health of this node: the service, Syncthing, the peers, the folders\n"
    "and the alarms. --json prints it as one JSON object; --prometheus as metrics in\n"
    "Prometheus' text format, for node_exporter's textfile collector.\n"
    "Exit status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN. With --prometheus it is 0\n"
    "whenever the metrics were printed, whatever the verdict (that is vantrel_status),\n"
    "and non-zero only when they could not be written.\n"
    "--cluster prints one line per node of the plant from the summaries the nodes share\n"
    "over the bus (kept by this node's service; nothing is asked): the worst node's\n"
    "verdict first and as the exit status; a node not heard for three periods (15 s)\n"
    "counts as CRITICAL.\n";

enum class EOutput { Text, Json, Prometheus };

// What the libraries log (a malformed sysinfo.xml, say) goes to stderr; the service's
// own log is not this program's to write.
void logToStderr() {
    log4cplus::SharedAppenderPtr appender(new log4cplus::ConsoleAppender(true, true));
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>("vantrel-status: %m%n"));
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.addAppender(appender);
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
}

int printStatus(EOutput output, std::chrono::steady_clock::time_point started) {
    boost::shared_ptr<CSysInfoInterface> sysInfo;
    if (!createSysInfoInstance(sysInfo)) {
        throw std::runtime_error("the system information cannot be opened");
    }
    const CStatusReportDTO report = collectNodeStatus(*sysInfo, started + kSyncthingTimeBudget);
    if (output == EOutput::Prometheus) {
        // A scraper reads the verdict from the figures, not from the exit status.
        std::cout << formatPrometheus(report) << std::flush;
        return 0;
    }
    if (output == EOutput::Json) {
        std::cout << CJsonObjectMapper().writeToString(report) << std::endl;
    } else {
        std::cout << formatStatusText(report, ::isatty(STDOUT_FILENO) == 1) << std::flush;
    }
    return report.exitCode;
}

int printCluster(bool json) {
    vantrel::SServiceSettings settings;
    std::string ignored;  // without the settings, the nodes heard are listed
    vantrel::loadServiceSettings(settings, ignored);
    const CNodeLayout node = qor_public::CFileUtil::getNodeLayout();
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const CClusterReportDTO report =
        collectClusterStatus(node.plantView(), settings.clusterNodes, nowMs);
    if (json) {
        std::cout << CJsonObjectMapper().writeToString(report) << std::endl;
    } else {
        std::cout << formatClusterText(report) << std::flush;
    }
    return report.exitCode;
}

int printNoReport(EOutput output, const std::string& why) {
    if (output != EOutput::Prometheus) {
        std::cout << "VANTREL UNKNOWN - " << why << std::endl;
        return kUnknown;
    }
    std::cerr << "vantrel-status: " << why << std::endl;
    std::cout << formatPrometheusWithoutReport() << std::flush;
    return 0;
}

// Output that did not reach its file (a full disk) must not pass for a report: with
// --prometheus the textfile collector would take a cut-off file.
int checkWritten(int exitCode) {
    if (std::cout.flush()) return exitCode;
    std::cerr << "vantrel-status: the output could not be written" << std::endl;
    return kUnknown;
}

}  // namespace

int main(int argc, char* argv[]) {
    const auto started = std::chrono::steady_clock::now();
    std::optional<EOutput> output;
    bool cluster = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cluster") == 0) {
            cluster = true;
            continue;
        }
        std::optional<EOutput> wanted;
        if (std::strcmp(argv[i], "--json") == 0) wanted = EOutput::Json;
        if (std::strcmp(argv[i], "--prometheus") == 0) wanted = EOutput::Prometheus;
        // --json with --prometheus is refused: which one was meant cannot be told.
        if (wanted && output.value_or(*wanted) == *wanted) {
            output = wanted;
        } else {
            const bool help =
                std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
            (help ? std::cout : std::cerr) << kUsage;
            return help ? 0 : kUnknown;
        }
    }
    if (cluster && output.value_or(EOutput::Json) != EOutput::Json) {
        std::cerr << kUsage;
        return kUnknown;
    }
    log4cplus::Initializer logging;
    logToStderr();
    if (cluster) return checkWritten(printCluster(output.has_value()));
    try {
        return checkWritten(printStatus(output.value_or(EOutput::Text), started));
    } catch (const std::exception& e) {
        return checkWritten(printNoReport(output.value_or(EOutput::Text), e.what()));
    }
}
