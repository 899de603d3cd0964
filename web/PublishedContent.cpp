#include "web/PublishedContent.h"

#include "node/NodeLayout.h"
#include "platform/SysInfo.h"
#include "rest/JsonObjectMapper.h"
#include "status/ClusterStatus.h"
#include "status/NodeStatus.h"
#include "status/PrometheusText.h"
#include "status/StatusVerdict.h"

#include <exception>

namespace vantrel {
namespace {

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A report that says only why none could be made: UNKNOWN, and vantrel_up 0.
SNodeTexts noReport(const std::string& why) {
    CStatusReportDTO report;
    report.timeMs = nowMs();
    report.undetermined.push_back(why);
    judgeReport(report);
    return {CJsonObjectMapper().writeToString(report), formatPrometheusWithoutReport()};
}

// What vantrel-status --json and --prometheus print, from one report.
SNodeTexts makeNodeTexts() {
    try {
        boost::shared_ptr<CSysInfoInterface> sysInfo;
        if (!createSysInfoInstance(sysInfo)) return noReport("the system information cannot be opened");
        const CStatusReportDTO report =
            collectNodeStatus(*sysInfo, std::chrono::steady_clock::now() + kSyncthingTimeBudget);
        return {CJsonObjectMapper().writeToString(report), formatPrometheus(report)};
    } catch (const std::exception& e) {
        return noReport(e.what());
    }
}

}  // namespace

CPublishedContent::CPublishedContent(std::string dataDir, std::vector<std::string> expectedNodes)
    : m_strPlantFile(CNodeLayout(dataDir).plantView()),
      m_vecExpectedNodes(std::move(expectedNodes)),
      m_objNodeReports(makeNodeTexts, kNodeReportFreshFor) {}

std::string CPublishedContent::plantJson() {
    return CJsonObjectMapper().writeToString(
        collectClusterStatus(m_strPlantFile, m_vecExpectedNodes, nowMs()));
}

void CPublishedContent::nodeTexts(NodeReady ready) { m_objNodeReports.get(std::move(ready)); }

}  // namespace vantrel
