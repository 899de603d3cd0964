/*
 * Turns the facts of a status report into its verdict. The judge functions append findings, each a
 * severity with a text, to one list; judgeReport then sorts it by severity and takes the status,
 * the exit code and the reasons from it. No finding at all means OK. The report must be filled in
 * beforehand, and nothing in it but those three results is changed.
 */
#include "status/StatusVerdict.h"

#include "platform/AlmApi.h"
#include "status/Percent.h"

#include <algorithm>

namespace {

// The numbers serve as sort rank, as index into kVerdictNames and as exit code, so they cannot be
// changed for one use alone. UNKNOWN ranks highest: one source that could not be read makes the
// whole report UNKNOWN, even beside a CRITICAL finding, which then follows it in the reasons.
enum enVerdict { VERDICT_OK = 0, VERDICT_WARNING = 1, VERDICT_CRITICAL = 2, VERDICT_UNKNOWN = 3 };

// Indexed by enVerdict, so the names must stay in the order of its values.
const char* const kVerdictNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

struct SFinding {
    enVerdict verdict;
    std::string text;
};

using Findings = std::vector<SFinding>;

// The service's cycle is one second; a heartbeat older than three says it has stopped.
const int64_t kCycleMs = 1000;
const int64_t kCyclesWithoutHeartbeat = 3;

// An unknown `running` yields no finding here, because the probe has already put the cause into
// `undetermined`, which judgeReport reports as UNKNOWN.
void judgeService(const CStatusReportDTO& report, Findings& findings) {
    const CServiceStateDTO& service = report.service;
    if (service.running.value_or(true)) {  // running, or unknown and said so
        // A missing heartbeat counts as one made at the time of the report, so its age is 0 and
        // nothing is found. An age of 3000 ms still passes; 3001 ms is reported, as 3 s because
        // the division drops the rest.
        const int64_t sinceBeatMs = report.timeMs - service.heartbeatMs.value_or(report.timeMs);
        if (service.running.value_or(false) && sinceBeatMs > kCyclesWithoutHeartbeat * kCycleMs) {
            findings.push_back({VERDICT_CRITICAL, "service not cycling (last heartbeat " +
                                                      std::to_string(sinceBeatMs / 1000) +
                                                      " s ago)"});
        }
        return;
    }
    std::string text = "service not running";
    // A held lock is looked at first because it proves a living process. Only without one does a
    // status that still says running mean that its writer died before it could record a stop.
    if (service.lockHolderPid) {
        text += " (pid " + std::to_string(*service.lockHolderPid) + " has not reported running)";
    } else if (service.statusRunning.value_or(false) && service.statusPid) {
        text += " (pid " + std::to_string(*service.statusPid) + " ended without a stop)";
    }
    findings.push_back({VERDICT_CRITICAL, text});
}

void judgePeers(const CStatusReportDTO& report, Findings& findings) {
    for (const CPeerStateDTO& peer : report.peers) {
        if (peer.connected) continue;
        findings.push_back(
            {VERDICT_WARNING, "peer " + peer.name.value_or(peer.shortId) + " not connected"});
    }
}

void judgeExpectedNodes(const CStatusReportDTO& report, Findings& findings) {
    // This check must come first: none_of is true for an empty list, and a node with no expected
    // nodes would become CRITICAL.
    if (report.expectedNodes.empty()) return;
    const bool noneConnected =
        std::none_of(report.expectedNodes.begin(), report.expectedNodes.end(),
                     [](const CExpectedNodeDTO& node) { return node.connected; });
    // With no node connected, one CRITICAL line replaces the warnings for each node. With one of
    // three connected, two warnings follow instead.
    if (noneConnected) {
        findings.push_back({VERDICT_CRITICAL, "none of the expected nodes connected"});
        return;
    }
    for (const CExpectedNodeDTO& node : report.expectedNodes) {
        if (!node.connected) {
            findings.push_back({VERDICT_WARNING, "expected node " + node.name + " not connected"});
        }
    }
}

// Gives at most one line on this node's own state, the first that applies of error, catching up,
// not idle and items needed, and then one for each incomplete peer. An error ends the judgement,
// so the peers are not mentioned then. A folder without a state reads as unknown, which is not
// idle and so gives a WARNING.
void judgeFolder(const CFolderStateDTO& folder, Findings& findings) {
    const std::string state = folder.state.value_or("unknown");
    if (state == "error") {
        findings.push_back({VERDICT_CRITICAL, "folder " + folder.id + " in error: " +
                                                  folder.error.value_or("no reason given")});
        return;
    }
    if (folder.catchingUp) {
        findings.push_back({VERDICT_WARNING, "folder " + folder.id + " catching up"});
    } else if (state != "idle") {
        findings.push_back({VERDICT_WARNING, "folder " + folder.id + " " + state});
    } else if (folder.needItems.value_or(0) > 0) {
        // Reading needItems directly is fine here, as a value above 0 shows that it is set.
        findings.push_back({VERDICT_WARNING, "folder " + folder.id + " needs " +
                                                 std::to_string(*folder.needItems) + " items"});
    }
    for (const CPeerCompletionDTO& peer : folder.peers) {
        findings.push_back({VERDICT_WARNING, "folder " + folder.id + " " +
                                                 formatPercent(peer.completion) + " complete on " +
                                                 peer.name.value_or(peer.deviceId)});
    }
}

void judgeSyncthing(const CStatusReportDTO& report, Findings& findings) {
    if (!report.syncthing) return;
    if (!report.syncthing->answering) {
        findings.push_back(
            {VERDICT_CRITICAL, "Syncthing not answering: " + report.syncthing->error.value_or("")});
    }
    // Also runs when Syncthing is not answering, so whatever the probe gathered before a question
    // failed is still judged.
    judgePeers(report, findings);
    judgeExpectedNodes(report, findings);
    for (const CFolderStateDTO& folder : report.folders) judgeFolder(folder, findings);
}

// The folder a folder alarm's key tag (<node><marker><folder>) names.
std::string keyTagFolder(const CRaisedAlarmDTO& alarm, const std::string& marker) {
    // For the tag node1_massDeletion_docs and the marker _massDeletion_, the marker is found at 5
    // and is 14 long, so the folder is what starts at 19: docs. A tag without the marker is
    // returned whole.
    const std::size_t at = alarm.keyIdTag.find(marker);
    return at == std::string::npos ? alarm.keyIdTag : alarm.keyIdTag.substr(at + marker.size());
}

// "mass deletion in docs: 20 files deleted by a peer (vantrel-ctl deleted docs)", from
// the alarm's key tag (<node>_massDeletion_<folder>) and the count that ends its text.
std::string massDeletionText(const CRaisedAlarmDTO& alarm) {
    const std::string folder = keyTagFolder(alarm, "_massDeletion_");
    // A text ending in "docs 20" gives 20. Without a space rfind returns npos, and adding 1 wraps
    // to 0, so the whole text is taken.
    const std::string count = alarm.text.substr(alarm.text.rfind(' ') + 1);
    return "mass deletion in " + folder + ": " + count +
           " files deleted by a peer (vantrel-ctl deleted " + folder + ")";
}

void judgeAlarms(const CStatusReportDTO& report, Findings& findings) {
    if (!report.alarms) return;
    for (const CRaisedAlarmDTO& alarm : report.alarms->raised) {
        if (alarm.status == qor_service::ALARM_STATUS_MASS_DELETION) {
            findings.push_back({VERDICT_WARNING, massDeletionText(alarm)});
        } else if (alarm.status == qor_service::ALARM_STATUS_FOLDER_LOST) {
            const std::string folder = keyTagFolder(alarm, "_folderLost_");
            findings.push_back({VERDICT_CRITICAL, "folder " + folder +
                                                      " lost: its files are not on this node; run "
                                                      "vantrel-ctl rebuild " +
                                                      folder});
        } else {
            // Alarms not singled out above are CRITICAL, so a new alarm code is too until it gets
            // a branch of its own.
            findings.push_back({VERDICT_CRITICAL, "alarm " + alarm.keyIdTag + " raised"});
        }
    }
}

// Conflict copies present are conflicts nobody resolved yet, whenever they came.
void judgeConflicts(const CStatusReportDTO& report, Findings& findings) {
    // Kept apart from judgeFolder, whose early return for a folder in error would hide its
    // conflicts. A folder whose count is unknown is passed over like one without any.
    for (const CFolderStateDTO& folder : report.folders) {
        const int64_t copies = folder.conflicts.value_or(0);
        if (copies == 0) continue;
        findings.push_back({VERDICT_WARNING, std::to_string(copies) + " unresolved conflict cop" +
                                                 (copies == 1 ? "y" : "ies") + " in " + folder.id +
                                                 " (vantrel-ctl conflicts " + folder.id + ")"});
    }
}

}  // namespace

void judgeReport(CStatusReportDTO& report) {
    Findings findings;
    for (const std::string& what : report.undetermined) {
        findings.push_back({VERDICT_UNKNOWN, what});
    }
    judgeService(report, findings);
    judgeSyncthing(report, findings);
    judgeAlarms(report, findings);
    judgeConflicts(report, findings);
    // The stable sort keeps findings of equal severity in the order of the calls above: service,
    // Syncthing, alarms, conflicts. The highest severity comes first, which is why the front
    // element gives the verdict.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const SFinding& a, const SFinding& b) { return a.verdict > b.verdict; });
    const enVerdict worst = findings.empty() ? VERDICT_OK : findings.front().verdict;
    report.status = kVerdictNames[worst];
    report.exitCode = worst;
    // Clearing first lets a report be judged again without doubling its reasons.
    report.reasons.clear();
    for (const SFinding& finding : findings) report.reasons.push_back(finding.text);
}
