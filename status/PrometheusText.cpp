/*
 * Turns a finished status report into Prometheus text by appending one metric family after another
 * to a single string. Each writer function builds CGauge objects, feeds them samples and then
 * calls writeTo, which must come after the last set because samples are only buffered until then.
 * A folder figure the report lacks adds no sample, and a family without samples adds no text. The
 * output without a report shares only the verdict writer, so both outputs begin with the same
 * three families.
 */
#include "status/PrometheusText.h"

#include "platform/AlmApi.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {

using Labels = std::vector<std::pair<const char*, std::string>>;

// Stands in for the report's exit code when there is no report to take it from.
const int32_t kUnknownExitCode = 3;

// Syncthing's folder states (lib/model/folderstate.go). A folder has a series for each,
// 1 for the current one, so that an alert on state="error" sees 0 rather than nothing.
const char* const kFolderStates[] = {"idle",         "scanning",       "scan-waiting",
                                     "sync-waiting", "sync-preparing", "syncing",
                                     "cleaning",     "clean-waiting",  "error"};

// A label value as the text format asks: backslash, double quote and newline escaped.
std::string escapeLabelValue(const std::string& value) {
    std::string escaped;
    escaped.reserve(value.size());
    // Working byte by byte leaves UTF-8 names intact, since no byte of a multi-byte character
    // equals a backslash, a quote or a newline. The value a"b becomes a\"b.
    for (const char c : value) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Integers have their own overload so that a count is written out in full digits and never in
// exponent form, whatever its size.
std::string valueText(int64_t value) { return std::to_string(value); }

// The shortest text that reads back as the same double, in the format's spelling of
// the values that are not numbers.
std::string valueText(double value) {
    // These values are handled before to_chars, which would spell them nan and inf.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char text[32];
    // The shortest form of a double takes at most 24 characters, so the buffer always suffices and
    // the error code needs no check. to_chars writes no terminating zero, hence the string is
    // built from the two pointers.
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

// One metric family: # HELP, # TYPE and its samples together, as the format asks;
// nothing at all without a sample. A gauge unless told it is a counter.
class CGauge {
public:
    CGauge(std::string name, std::string help, const char* type = "gauge")
        : m_strName(std::move(name)), m_strHelp(std::move(help)), m_pType(type) {}

    // Renders the labels into one string that serves both as part of the sample and as the key for
    // spotting repeats. The labels peer n1 and device ABC give {peer="n1",device="ABC"}; an empty
    // list leaves the string empty, so the sample is just name and value. The key depends on the
    // order of the labels, so callers must give them in the same order each time.
    template <class T>
    void set(const Labels& labels, T value) {
        std::string labelText;
        for (const auto& label : labels) {
            labelText += std::string(labelText.empty() ? "{" : ",") + label.first + "=\"" +
                         escapeLabelValue(label.second) + "\"";
        }
        if (!labelText.empty()) labelText += "}";
        // A repeated series (two [cluster] nodes of one name) would make node_exporter
        // refuse the whole file; the first one stands.
        if (!m_setLabelTexts.insert(labelText).second) return;
        m_strSamples += m_strName + labelText + " " + valueText(value) + "\n";
    }

    // Goes through set, so the rule that the first of two equal series stands holds here too.
    template <class T>
    void setIfKnown(const Labels& labels, const std::optional<T>& value) {
        if (value) set(labels, *value);
    }

    // Appends without clearing the samples, so call it once per gauge: a second call would write
    // the family twice.
    void writeTo(std::string& out) const {
        if (m_strSamples.empty()) return;
        out += "# HELP " + m_strName + " " + m_strHelp + "\n";
        out += "# TYPE " + m_strName + " " + m_pType + "\n";
        out += m_strSamples;
    }

private:
    const std::string m_strName;
    const std::string m_strHelp;
    // Only the pointer is kept, so the type's text must outlive the gauge; the callers here pass
    // string literals.
    const char* const m_pType;
    std::string m_strSamples;
    // Label texts already used in this family. A repeat is dropped even when its value differs.
    std::set<std::string> m_setLabelTexts;
};

int64_t asNumber(bool value) { return value ? 1 : 0; }

// Keeps unknown apart from false: null stays null, so setIfKnown leaves the series out instead of
// writing 0.
std::optional<int64_t> asNumber(const std::optional<bool>& value) {
    if (!value) return std::nullopt;
    return asNumber(*value);
}

// The report's headline figures: that it was made, and its verdict.
void writeVerdict(bool up, int32_t exitCode, std::string& out) {
    CGauge upGauge("vantrel_up", "1 when vantrel-status could make its report of this node.");
    upGauge.set({}, asNumber(up));
    upGauge.writeTo(out);
    CGauge build("vantrel_build_info", "Always 1; the version of vantrel-status that reports.");
    // The int64_t is needed: a plain int converts equally well to int64_t and to double, so the
    // call to valueText would be ambiguous. The cast of the exit code below has the same reason.
    build.set({{"version", VANTREL_VERSION}}, int64_t{1});
    build.writeTo(out);
    CGauge status("vantrel_status",
                  "The verdict of vantrel-status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.");
    status.set({}, static_cast<int64_t>(exitCode));
    status.writeTo(out);
}

void writeNode(const CStatusReportDTO& report, std::string& out) {
    CGauge node("vantrel_node_info",
                "Always 1; the node's name (sysinfo.xml) as vantrel_node, not as node: that "
                "label is the scrape target's.");
    if (report.node.name) node.set({{"vantrel_node", *report.node.name}}, int64_t{1});
    node.writeTo(out);

    CGauge time("vantrel_report_timestamp_seconds",
                "When the report was made, in seconds since the epoch.");
    // Dividing as a double keeps the milliseconds: 1700000000123 is written as 1700000000.123.
    time.set({}, static_cast<double>(report.timeMs) / 1000.0);
    time.writeTo(out);

    CGauge service("vantrel_service_running",
                   "1 when the vantrel service runs: it holds its instance lock and reports "
                   "running.");
    service.setIfKnown({}, asNumber(report.service.running));
    service.writeTo(out);

    CGauge syncthing("vantrel_syncthing_answering",
                     "1 when the local Syncthing answered every question of the report.");
    // Null means Syncthing was not asked, as on a single node, so the series is left out; 0 is
    // kept for a Syncthing that was asked and left a question unanswered.
    if (report.syncthing) syncthing.set({}, asNumber(report.syncthing->answering));
    syncthing.writeTo(out);
}

void writePeers(const CStatusReportDTO& report, std::string& out) {
    CGauge peers("vantrel_peer_connected",
                 "1 when Syncthing is connected to the peer (its node name, or its short device "
                 "id when it has none).");
    for (const CPeerStateDTO& peer : report.peers) {
        // The device keeps two devices of one name (a node set up anew) apart.
        peers.set({{"peer", peer.name.value_or(peer.shortId)}, {"device", peer.shortId}},
                  asNumber(peer.connected));
    }
    // A peer the service heard in the last day that Syncthing no longer lists (it
    // stopped, and its device was removed) reads 0 rather than vanishing.
    if (report.serviceMetrics && report.serviceMetrics->knownPeers) {
        // Must come after the loop over the live peers. A known peer that is still listed under
        // the same name and short id renders the same labels, so set drops the 0 here and the live
        // value stands.
        for (const auto& known : *report.serviceMetrics->knownPeers) {
            const std::string device = known.second.device.value_or(std::string());
            // Cuts the device id at its first dash so that the label matches shortId:
            // ABCDEFG-HIJKLMN becomes ABCDEFG. Without a dash find returns npos, and substr keeps
            // the whole text, also an empty one.
            peers.set({{"peer", known.first}, {"device", device.substr(0, device.find('-'))}},
                      int64_t{0});
        }
    }
    peers.writeTo(out);

    CGauge expected("vantrel_expected_node_connected",
                    "1 when Syncthing is connected to a peer of this name of [cluster] nodes.");
    for (const CExpectedNodeDTO& node : report.expectedNodes) {
        expected.set({{"expected_node", node.name}}, asNumber(node.connected));
    }
    expected.writeTo(out);
}

// Creates the gauges first, fills them folder by folder and writes them at the end. Writing inside
// the folder loop would scatter a family's samples, which the format wants together.
void writeFolders(const std::vector<CFolderStateDTO>& folders, std::string& out) {
    CGauge completion("vantrel_folder_completion_ratio",
                      "How much of the folder this node has, by bytes, from 0 to 1.");
    CGauge needItems("vantrel_folder_need_items", "Items of the folder this node still needs.");
    CGauge needBytes("vantrel_folder_need_bytes", "Bytes of the folder this node still needs.");
    CGauge state("vantrel_folder_state",
                 "1 for the folder's current Syncthing state, 0 for the others.");
    CGauge keptFiles("vantrel_folder_kept_files",
                     "Files this node keeps of what peers deleted or replaced in the folder.");
    CGauge keptBytes("vantrel_folder_kept_bytes",
                     "Bytes of the files this node keeps of what peers deleted or replaced.");
    CGauge conflicts("vantrel_folder_conflicts", "Conflict copies present in the folder.");

    for (const CFolderStateDTO& folder : folders) {
        const Labels labels{{"folder", folder.id}};
        // The report holds percent and the metric is a ratio: 42.5 becomes 0.425.
        if (folder.completion) completion.set(labels, *folder.completion / 100.0);
        needItems.setIfKnown(labels, folder.needItems);
        needBytes.setIfKnown(labels, folder.needBytes);
        if (folder.state) {
            // Gives nine series per folder: for a folder that is syncing, the syncing series reads
            // 1 and the other eight read 0. Without a state none is written, so unknown does not
            // look like nine zeros.
            for (const char* known : kFolderStates) {
                state.set({{"folder", folder.id}, {"state", known}},
                          asNumber(*folder.state == known));
            }
            // A state this list does not know yet still reads as the current one.
            if (std::find(std::begin(kFolderStates), std::end(kFolderStates), *folder.state) ==
                std::end(kFolderStates)) {
                state.set({{"folder", folder.id}, {"state", *folder.state}}, asNumber(true));
            }
        }
        keptFiles.setIfKnown(labels, folder.keptFiles);
        keptBytes.setIfKnown(labels, folder.keptBytes);
        conflicts.setIfKnown(labels, folder.conflicts);
    }
    // This list sets the order of the families in the output; a new gauge must be added here too,
    // or its samples are never written.
    for (const CGauge* gauge :
         {&completion, &needItems, &needBytes, &state, &keptFiles, &keptBytes, &conflicts}) {
        gauge->writeTo(out);
    }
}

void writeAlarms(const std::optional<CAlarmStateDTO>& alarms, std::string& out) {
    // Null means the alarm journal could not be read. Leaving the family out keeps that apart from
    // a journal without raised alarms.
    if (!alarms) return;
    CGauge raised("vantrel_alarms_raised",
                  "Alarms raised and not cleared, by alarm code (1065, never cleared, for a day "
                  "after its raise).");
    for (const auto& entry : alarms->raisedByCode)
        raised.set({{"code", entry.first}}, entry.second);
    raised.writeTo(out);
}

// The service's counters and the commands' (they only grow, also across restarts).
void writeCounters(const std::optional<CPublishedMetricsDTO>& metrics, std::string& out) {
    // Without a published counter map none of the counters is written, since zeros would look like
    // a reset of counters that had already grown.
    if (!metrics || !metrics->counters) return;
    // Ties each key of the published map to its metric name and help text; a further counter needs
    // only a row here.
    const struct {
        const char* counter;
        const char* name;
        const char* help;
    } kCounters[] = {
        {published_counter::kConflictsSeen, "vantrel_conflicts_seen_total",
         "Conflicting files Syncthing reported (each raised 1061)."},
        {published_counter::kPushes, "vantrel_pushes_total",
         "Device and folder lists Syncthing took from the service."},
        {published_counter::kSyncthingRestarts, "vantrel_syncthing_restarts_total",
         "Starts of Syncthing's server after the first one the service saw."},
        {published_counter::kBusReconnects, "vantrel_bus_reconnects_total",
         "Connections to the bus lost and made again."},
        {published_counter::kFilesKept, "vantrel_files_kept_total",
         "Files kept as versions: deleted or replaced by a peer, or in a restore's way."},
        {published_counter::kFilesRestored, "vantrel_files_restored_total",
         "Kept versions restores put back into their folders."},
    };
    for (const auto& c : kCounters) {
        CGauge counter(c.name, c.help, "counter");
        const auto found = metrics->counters->find(c.counter);
        // Once there is a map, a counter missing from it is written as 0, so its series exists
        // before the first event and the step from 0 to 1 can be seen.
        counter.set({}, found == metrics->counters->end() ? int64_t{0} : found->second);
        counter.writeTo(out);
    }
}

}  // namespace

// Having a report at all is what makes vantrel_up 1, also when its verdict is CRITICAL or UNKNOWN;
// alerts on the node's state belong on vantrel_status.
std::string formatPrometheus(const CStatusReportDTO& report) {
    std::string out;
    writeVerdict(true, report.exitCode, out);
    writeNode(report, out);
    writePeers(report, out);
    writeFolders(report.folders, out);
    writeAlarms(report.alarms, out);
    writeCounters(report.serviceMetrics, out);
    return out;
}

std::string formatPrometheusWithoutReport() {
    std::string out;
    writeVerdict(false, kUnknownExitCode, out);
    return out;
}
