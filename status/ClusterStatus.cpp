/*
 * Builds the plant's report from the plant file and lays it out as text. collectClusterStatus
 * turns the summaries into node entries, adds expected nodes the file does not name, and lets
 * judge derive the overall status, exit code and reason from the entries' verdicts.
 * formatClusterText works from the finished report alone and judges nothing again.
 */
#include "status/ClusterStatus.h"

#include "status/Percent.h"
#include "status/TextTable.h"

#include <map>

namespace {

// Verdict to exit code, which also serves as severity: UNKNOWN, at 3, outranks CRITICAL. NOT HEARD
// shares code 2, so a silent node makes the plant CRITICAL unless another is UNKNOWN.
const std::map<std::string, int> kVerdictCodes{
    {"OK", 0}, {"WARNING", 1}, {"CRITICAL", 2}, {"NOT HEARD", 2}, {"UNKNOWN", 3}};
// Indexed by exit code, so the order must follow the codes above.
const char* const kExitNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
const int kStalePeriods = 3;

// The caller must have checked that heard.summary is set, since it is dereferenced here.
CClusterNodeDTO heardNode(const std::string& name, const CHeardNodeDTO& heard, std::int64_t nowMs,
                          std::int64_t staleS) {
    CClusterNodeDTO node;
    node.node = name;
    node.ageS = (nowMs - heard.receivedMs.value_or(0)) / 1000;
    const CNodeSummaryDTO& summary = *heard.summary;
    // Age overrides what the node last said of itself: with a 5 s period the limit is 15, and a
    // summary received 17 s ago reads NOT HEARD even if it says OK. Whole seconds are compared, so
    // 15.9 s still counts as 15.
    node.verdict = *node.ageS > staleS ? "NOT HEARD" : summary.verdict.value_or("UNKNOWN");
    node.folders = summary.folders.value_or(std::vector<CFolderBehindDTO>());
    node.peersConnected = summary.peersConnected;
    node.peersExpected = summary.peersExpected;
    node.alarms = summary.alarms.value_or(std::map<std::string, std::int64_t>());
    node.conflicts = summary.conflicts;
    node.catchingUp = summary.catchingUp.value_or(std::vector<std::string>());
    return node;
}

// "OK", ..., "not heard for 17 s" or "never heard".
std::string verdictText(const CClusterNodeDTO& node) {
    if (node.verdict != "NOT HEARD") return node.verdict;
    return node.ageS ? "not heard for " + std::to_string(*node.ageS) + " s" : "never heard";
}

std::string describe(const CClusterNodeDTO& node) { return node.node + " " + verdictText(node); }

void judge(CClusterReportDTO& report) {
    int worst = 0;
    report.reason = std::to_string(report.nodes.size()) + " nodes";
    for (const CClusterNodeDTO& node : report.nodes) {
        const int code = kVerdictCodes.count(node.verdict) ? kVerdictCodes.at(node.verdict) : 3;
        // Strictly greater, so the first node with the worst code gives the reason: with verdicts
        // OK, WARNING, WARNING the second node is named, in place of "3 nodes".
        if (code > worst) {
            worst = code;
            report.reason = describe(node);
        }
    }
    report.exitCode = worst;
    report.status = kExitNames[worst];
}

}  // namespace

CClusterReportDTO collectClusterStatus(const std::string& plantFile,
                                       const std::vector<std::string>& expectedNodes,
                                       std::int64_t nowMs) {
    CClusterReportDTO report;
    report.timeMs = nowMs;
    const std::optional<CPlantFileDTO> plant = readPlantFile(plantFile);
    if (!plant) {
        // exitCode keeps its initial 3 on this path, which matches UNKNOWN.
        report.status = "UNKNOWN";
        report.reason = plantFile + " cannot be read: is the service running?";
        return report;
    }
    const std::int64_t staleS = kStalePeriods * plant->periodS.value_or(5);
    const auto heard = plant->nodes.value_or(std::map<std::string, CHeardNodeDTO>());
    for (const auto& node : heard) {
        if (node.second.summary)
            report.nodes.push_back(heardNode(node.first, node.second, nowMs, staleS));
    }
    for (const std::string& name : expectedNodes) {
        if (heard.count(name) != 0) continue;
        CClusterNodeDTO never;
        never.node = name;
        // ageS stays empty, which verdictText shows as "never heard" and the table as "-".
        never.verdict = "NOT HEARD";
        report.nodes.push_back(never);
    }
    judge(report);
    return report;
}

std::string formatClusterText(const CClusterReportDTO& report) {
    std::string text = "VANTREL " + report.status + " - " + report.reason + "\n";
    CTextTable table("");
    table.addRow({"NODE", "VERDICT", "PEERS", "ALARMS", "CONFLICTS", "BEHIND", "AGE"});
    for (const CClusterNodeDTO& node : report.nodes) {
        std::string alarms;
        for (const auto& alarm : node.alarms) {
            alarms +=
                (alarms.empty() ? "" : ",") + alarm.first + "x" + std::to_string(alarm.second);
        }
        // Folders catching up come first, then the others with their percentage, all in one
        // comma-separated cell.
        std::string behind;
        for (const std::string& folder : node.catchingUp) {
            behind += (behind.empty() ? "" : ",") + folder + " catching up";
        }
        for (const CFolderBehindDTO& folder : node.folders) {
            behind += (behind.empty() ? "" : ",") + folder.folder.value_or("?") + " " +
                      formatPercent(folder.percent.value_or(0));
        }
        const std::string peers = node.peersConnected
                                      ? std::to_string(*node.peersConnected) + "/" +
                                            std::to_string(node.peersExpected.value_or(0))
                                      : "-";
        table.addRow({node.node, verdictText(node), peers, alarms.empty() ? "-" : alarms,
                      node.conflicts ? std::to_string(*node.conflicts) : "-",
                      behind.empty() ? "-" : behind,
                      node.ageS ? std::to_string(*node.ageS) + " s" : "-"});
    }
    return text + table.format();
}
