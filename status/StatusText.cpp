/*
 * Builds the text by joining six sections, each made by its own function from one part of the
 * report. The functions only read the report. The verdict and its reasons must already be in it,
 * since the first line copies them and takes an empty reason list as good news. A null figure in a
 * table comes out as "-" and null alarms as "unknown", so neither reads as zero.
 */
#include "status/StatusText.h"

#include "platform/Logging.h"
#include "status/Percent.h"
#include "status/TextTable.h"

#include <map>

namespace {

const std::string kNone = "-";

// A status without an entry here, UNKNOWN among them, gets the fallback colour.
std::string colourOf(const std::string& status) {
    static const std::map<std::string, std::string> colours{
        {"OK", "\033[32m"}, {"WARNING", "\033[33m"}, {"CRITICAL", "\033[31m"}};
    const auto found = colours.find(status);
    return found == colours.end() ? "\033[35m" : found->second;
}

// Only the reasons pass through escapeForLog; the colour codes are put around the status outside
// it, so they reach the terminal unchanged.
std::string headline(const CStatusReportDTO& report, bool colour) {
    const std::string status =
        colour ? colourOf(report.status) + report.status + "\033[0m" : report.status;
    std::string reasons;
    for (const std::string& reason : report.reasons) {
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    // With no reasons the wording depends on the deployment, as a single node has no peers to be
    // in sync with. Otherwise one peer gives "in sync with 1 peer", two give "2 peers".
    if (reasons.empty() && report.node.singleNode) {
        reasons = "single node: nothing to synchronise";
    } else if (reasons.empty()) {
        const size_t peers = report.peers.size();
        reasons = "in sync with " + std::to_string(peers) + (peers == 1 ? " peer" : " peers");
    }
    return "VANTREL " + status + " - " + qor_public::escapeForLog(reasons) + "\n";
}

// Gives the largest unit that fits and the one below it, both rounded down: 93784 seconds are 1
// day with 7384 left over, which holds 2 whole hours, so "1d2h ago". The loop stops before the
// last unit because it reads units[i + 1]; anything under a minute falls through to plain seconds.
std::string ageOf(int64_t seconds) {
    const int64_t units[] = {86400, 3600, 60, 1};
    const char* names[] = {"d", "h", "m", "s"};
    for (int i = 0; i < 3; ++i) {
        if (seconds >= units[i]) {
            return std::to_string(seconds / units[i]) + names[i] +
                   std::to_string(seconds % units[i] / units[i + 1]) + names[i + 1] + " ago";
        }
    }
    return std::to_string(seconds) + "s ago";
}

// Null is ruled out before `running` is read. A true `running` implies a lock holder, because
// probeService sets it so; other code that fills this struct must keep to that, as the pid is then
// read without a test.
std::string serviceText(const CServiceStateDTO& service) {
    if (!service.running) return "unknown";
    if (*service.running) return "running (pid " + std::to_string(*service.lockHolderPid) + ")";
    if (service.lockHolderPid) {
        return "not running: pid " + std::to_string(*service.lockHolderPid) +
               " holds the lock but has not reported running";
    }
    if (service.statusRunning.value_or(false)) {
        return "not running: the status file of pid " +
               std::to_string(service.statusPid.value_or(0)) +
               " says running, but no process holds the lock";
    }
    return "not running";
}

std::string syncthingText(const std::optional<CSyncthingStateDTO>& syncthing) {
    if (!syncthing) return "not asked";
    std::string text = syncthing->answering ? "answering" : "NOT ANSWERING";
    if (syncthing->version) text += ", " + *syncthing->version;
    if (syncthing->deviceId) text += ", device " + *syncthing->deviceId;
    return text;
}

std::string overview(const CStatusReportDTO& report) {
    CTextTable table("");
    const std::string description =
        report.node.description ? " (" + *report.node.description + ")" : "";
    table.addRow({"node", report.node.name.value_or("unknown") + description});
    table.addRow({"root", report.node.root});
    table.addRow({"service", serviceText(report.service)});
    table.addRow({"syncthing", syncthingText(report.syncthing)});
    // The empty first cell makes the error a continuation of the syncthing row.
    if (report.syncthing && report.syncthing->error) table.addRow({"", *report.syncthing->error});
    return table.format();
}

std::string peersText(const std::vector<CPeerStateDTO>& peers) {
    if (peers.empty()) return "peers: none\n";
    CTextTable table("  ");
    table.addRow({"NODE", "DEVICE", "CONNECTION", "LAST SEEN"});
    for (const CPeerStateDTO& peer : peers) {
        const std::string connection =
            peer.connected ? "connected " + peer.address.value_or("") : "not connected";
        const std::string seen = peer.connected      ? "now"
                                 : peer.lastSeenAgoS ? ageOf(*peer.lastSeenAgoS)
                                                     : "never";
        table.addRow({peer.name.value_or(kNone), peer.shortId, connection, seen});
    }
    return "peers:\n" + table.format();
}

std::string expectedNodesText(const std::vector<CExpectedNodeDTO>& nodes) {
    // Without expected nodes the section vanishes, heading included, whereas peers and folders say
    // "none".
    if (nodes.empty()) return std::string();
    CTextTable table("  ");
    for (const CExpectedNodeDTO& node : nodes) {
        table.addRow({node.name, node.connected ? "connected" : "not connected"});
    }
    return "expected nodes:\n" + table.format();
}

// "20 (220 B)": the files a folder keeps of what peers deleted, and their size.
std::string keptText(const CFolderStateDTO& folder) {
    // A count without its size, or the reverse, is shown as missing rather than half filled.
    if (!folder.keptFiles || !folder.keptBytes) return kNone;
    return std::to_string(*folder.keptFiles) + " (" + std::to_string(*folder.keptBytes) + " B)";
}

std::string foldersText(const std::vector<CFolderStateDTO>& folders) {
    if (folders.empty()) return "folders: none\n";
    CTextTable table("  ");
    table.addRow({"FOLDER", "STATE", "COMPLETE", "NEEDED", "KEPT", "CONFLICTS", "PATH"});
    for (const CFolderStateDTO& folder : folders) {
        std::string state = folder.state.value_or(kNone);
        if (folder.error) state += ": " + *folder.error;
        table.addRow(
            {folder.id, state, folder.completion ? formatPercent(*folder.completion) : kNone,
             folder.needItems ? std::to_string(*folder.needItems) : kNone, keptText(folder),
             folder.conflicts ? std::to_string(*folder.conflicts) : kNone,
             folder.path.value_or(kNone)});
        // Peers that are behind follow their folder, with the folder cell empty. Their rows end
        // after NEEDED because the report has no further figures for a peer.
        for (const CPeerCompletionDTO& peer : folder.peers) {
            table.addRow({"", "on " + peer.name.value_or(peer.deviceId),
                          formatPercent(peer.completion),
                          peer.needItems ? std::to_string(*peer.needItems) : kNone});
        }
    }
    return "folders:\n" + table.format();
}

std::string alarmsText(const std::optional<CAlarmStateDTO>& alarms) {
    // Null means the alarms could not be found out, which must not look like an empty list, shown
    // as "none" below.
    if (!alarms) return "alarms: unknown\n";
    CTextTable table("  ");
    for (const CRaisedAlarmDTO& alarm : alarms->raised) {
        table.addRow({"raised", std::to_string(alarm.status), alarm.keyIdTag, alarm.text});
    }
    if (alarms->raised.empty()) table.addRow({"raised", "none"});
    table.addRow(
        {"conflicts", std::to_string(alarms->conflictsLast24h) + " alarms in the last 24 h"});
    if (alarms->unreadableLines > 0) {
        table.addRow({"unreadable", std::to_string(alarms->unreadableLines) + " journal lines"});
    }
    return "alarms:\n" + table.format();
}

}  // namespace

std::string formatStatusText(const CStatusReportDTO& report, bool colour) {
    return headline(report, colour) + overview(report) + peersText(report.peers) +
           expectedNodesText(report.expectedNodes) + foldersText(report.folders) +
           alarmsText(report.alarms);
}
