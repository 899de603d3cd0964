/*
 * Builds one fixed status report by hand, with constant times and names, so the text formatted
 * from it is the same on each run. Two small helpers make the peers and the raised alarms; the
 * builder sets the rest and returns the report by value. Figures left unset stand for what a
 * report could not learn. A change to a value that is printed has to be matched in the full
 * expected text of the unit test.
 */
#include "PrometheusSampleReport.h"

namespace statustests {

const std::string kOddFolderId = "say \"hi\" C:\\new\nline";

namespace {

CPeerStateDTO peer(DtoString name, const std::string& shortId, bool connected) {
    CPeerStateDTO state;
    state.name = std::move(name);
    state.deviceId = shortId + "-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA";
    state.shortId = shortId;
    state.connected = connected;
    return state;
}

CRaisedAlarmDTO raised(int32_t code, const std::string& keyIdTag) {
    return {code, keyIdTag, 1765960000000, "text of " + keyIdTag};
}

}  // namespace

CStatusReportDTO prometheusSampleReport() {
    CStatusReportDTO report;
    report.status = "WARNING";
    report.exitCode = 1;
    // Not a whole second: 1765960800123 ms is printed as 1765960800.123, so the milliseconds must
    // survive the conversion.
    report.timeMs = 1765960800123;
    report.node.name = "node1";
    report.service.running = true;
    report.syncthing = CSyncthingStateDTO{true, std::nullopt, std::nullopt, std::nullopt};
    // The second peer has no name, so its short id NODE4DD is printed as both its peer and its
    // device label.
    report.peers = {peer("node2", "NODE2BB", true), peer(std::nullopt, "NODE4DD", false)};
    report.expectedNodes = {{"node2", true}, {"node3", false}};

    CFolderStateDTO docs;
    docs.id = "docs";
    docs.state = "idle";
    docs.completion = 100;
    docs.needItems = 0;
    docs.needBytes = 0;
    docs.keptFiles = 3;
    docs.keptBytes = 1536;
    docs.conflicts = 0;
    CFolderStateDTO odd;  // still syncing; its kept files and conflicts not known
    odd.id = kOddFolderId;
    odd.state = "syncing";
    odd.completion = 62.5;
    odd.needItems = 3;
    odd.needBytes = 6144;
    CFolderStateDTO unanswered;  // Syncthing gave up before this folder's status
    unanswered.id = "unanswered";
    report.folders = {docs, odd, unanswered};

    CAlarmStateDTO alarms;
    alarms.raised = {raised(1063, "node1_folderError_docs"),
                     raised(1067, "node1_massDeletion_docs"),
                     raised(1063, "node1_folderError_recipes")};
    alarms.raisedByCode = {{"1061", 0}, {"1062", 0}, {"1063", 2}, {"1064", 0},
                           {"1065", 0}, {"1066", 1}, {"1067", 1}, {"1068", 0}};
    report.alarms = alarms;

    // node3 stopped: Syncthing no longer lists it, the service still knows it; node2 is
    // listed and known.
    CPublishedMetricsDTO metrics;
    // Syncthing's restarts have no entry here, yet the expected text has that counter, at 0.
    metrics.counters = std::map<std::string, std::int64_t>{
        {"conflictsSeen", 4}, {"pushes", 17}, {"busReconnects", 2}, {"filesKept", 150000},
        {"filesRestored", 20}};
    metrics.knownPeers = std::map<std::string, CKnownPeerDTO>{
        {"node2", {std::string("NODE2BB-AAAAAAA"), 1765960800000}},
        {"node3", {std::string("NODE3CC-AAAAAAA"), 1765960700000}}};
    report.serviceMetrics = metrics;
    return report;
}

}  // namespace statustests
