// vantrel-status --prometheus's text: the whole of it for a small report, and each rule
// of the format on its own (escaped label values, figures left out when unknown, a
// series for every alarm code and folder state, no repeated series).
#include "PrometheusSampleReport.h"
#include "status/PrometheusText.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using statustests::prometheusSampleReport;

// The sample lines of one metric, in their order.
std::string samplesOf(const std::string& text, const std::string& metric) {
    // Works on the text line by line. A newline inside a label value is escaped in the output, so
    // one sample stays on one line here.
    std::istringstream lines(text);
    std::string samples;
    for (std::string line; std::getline(lines, line);) {
        // Matches at the start of the line, which also drops the HELP and TYPE lines: they name
        // the metric too, but begin with a #.
        if (line.rfind(metric, 0) != 0) continue;
        // A metric name may be the beginning of a longer one: asked for vantrel_folder, this must
        // not return vantrel_folder_state. The name has ended when a label set or the space before
        // the value follows. On a line that is just the name, the index equals the length and
        // reads the string's terminating null, which matches neither.
        const char next = line[metric.size()];
        if (next == '{' || next == ' ') samples += line + "\n";
    }
    // Empty when the metric has no sample, so a comparison with the expected lines also fails on a
    // missing or an extra series.
    return samples;
}

// A report that knows nothing but that it was made: what is null must not show.
CStatusReportDTO bareReport() {
    // Sets just the verdict, its exit code and the time. The tests below add the one part they
    // look at, so the other parts cannot put series into the text.
    CStatusReportDTO report;
    report.status = "UNKNOWN";
    report.exitCode = 3;
    report.timeMs = 1765960800000;
    return report;
}

// Compares the whole text, so the order of the metrics, the HELP and TYPE lines and the final
// newline count as well. The folder "unanswered" has an id and no figures and must not appear. The
// peer node3 comes from the service's known peers, at 0, while node2, both listed and known, must
// appear once. The raw string is closed around VANTREL_VERSION because a macro is not expanded
// inside a literal; the neighbouring literals are then joined into one.
TEST(PrometheusTextTest, SampleReportInFull) {
    EXPECT_EQ(formatPrometheus(prometheusSampleReport()),
              R"(# HELP vantrel_up 1 when vantrel-status could make its report of this node.
# TYPE vantrel_up gauge
vantrel_up 1
# HELP vantrel_build_info Always 1; the version of vantrel-status that reports.
# TYPE vantrel_build_info gauge
vantrel_build_info{version=")" VANTREL_VERSION R"("} 1
# HELP vantrel_status The verdict of vantrel-status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
# TYPE vantrel_status gauge
vantrel_status 1
# HELP vantrel_node_info Always 1; the node's name (sysinfo.xml) as vantrel_node, not as node: that label is the scrape target's.
# TYPE vantrel_node_info gauge
vantrel_node_info{vantrel_node="node1"} 1
# HELP vantrel_report_timestamp_seconds When the report was made, in seconds since the epoch.
# TYPE vantrel_report_timestamp_seconds gauge
vantrel_report_timestamp_seconds 1765960800.123
# HELP vantrel_service_running 1 when the vantrel service runs: it holds its instance lock and reports running.
# TYPE vantrel_service_running gauge
vantrel_service_running 1
# HELP vantrel_syncthing_answering 1 when the local Syncthing answered every question of the report.
# TYPE vantrel_syncthing_answering gauge
vantrel_syncthing_answering 1
# HELP vantrel_peer_connected 1 when Syncthing is connected to the peer (its node name, or its short device id when it has none).
# TYPE vantrel_peer_connected gauge
vantrel_peer_connected{peer="node2",device="NODE2BB"} 1
vantrel_peer_connected{peer="NODE4DD",device="NODE4DD"} 0
vantrel_peer_connected{peer="node3",device="NODE3CC"} 0
# HELP vantrel_expected_node_connected 1 when Syncthing is connected to a peer of this name of [cluster] nodes.
# TYPE vantrel_expected_node_connected gauge
vantrel_expected_node_connected{expected_node="node2"} 1
vantrel_expected_node_connected{expected_node="node3"} 0
# HELP vantrel_folder_completion_ratio How much of the folder this node has, by bytes, from 0 to 1.
# TYPE vantrel_folder_completion_ratio gauge
vantrel_folder_completion_ratio{folder="docs"} 1
vantrel_folder_completion_ratio{folder="say \"hi\" C:\\new\nline"} 0.625
# HELP vantrel_folder_need_items Items of the folder this node still needs.
# TYPE vantrel_folder_need_items gauge
vantrel_folder_need_items{folder="docs"} 0
vantrel_folder_need_items{folder="say \"hi\" C:\\new\nline"} 3
# HELP vantrel_folder_need_bytes Bytes of the folder this node still needs.
# TYPE vantrel_folder_need_bytes gauge
vantrel_folder_need_bytes{folder="docs"} 0
vantrel_folder_need_bytes{folder="say \"hi\" C:\\new\nline"} 6144
# HELP vantrel_folder_state 1 for the folder's current Syncthing state, 0 for the others.
# TYPE vantrel_folder_state gauge
vantrel_folder_state{folder="docs",state="idle"} 1
vantrel_folder_state{folder="docs",state="scanning"} 0
vantrel_folder_state{folder="docs",state="scan-waiting"} 0
vantrel_folder_state{folder="docs",state="sync-waiting"} 0
vantrel_folder_state{folder="docs",state="sync-preparing"} 0
vantrel_folder_state{folder="docs",state="syncing"} 0
vantrel_folder_state{folder="docs",state="cleaning"} 0
vantrel_folder_state{folder="docs",state="clean-waiting"} 0
vantrel_folder_state{folder="docs",state="error"} 0
vantrel_folder_state{folder="say \"hi\" C:\\new\nline",state="idle"} 0
vantrel_folder_state{folder="say \"hi\" C:\\new\nline",state="scanning"} 0
vantrel_folder_state{folder="say \"hi\" C:\\new\nline",state="scan-waiting"} 0
vantrel_folder_state{folder="say \"hi\" C:\\new\nline",state="sync-waiting"} 0
vantrel_folder_state{folder="say \"hi\" C:\\new\nline",state="sync-preparing"} 0
vantrel_folder_state{folder="say \"hi\" C:\\new\nline",state="syncing"} 1
vantrel_folder_state{folder="say \"hi\" C:\\new\nline",state="cleaning"} 0
vantrel_folder_state{folder="say \"hi\" C:\\new\nline",state="clean-waiting"} 0
vantrel_folder_state{folder="say \"hi\" C:\\new\nline",state="error"} 0
# HELP vantrel_folder_kept_files Files this node keeps of what peers deleted or replaced in the folder.
# TYPE vantrel_folder_kept_files gauge
vantrel_folder_kept_files{folder="docs"} 3
# HELP vantrel_folder_kept_bytes Bytes of the files this node keeps of what peers deleted or replaced.
# TYPE vantrel_folder_kept_bytes gauge
vantrel_folder_kept_bytes{folder="docs"} 1536
# HELP vantrel_folder_conflicts Conflict copies present in the folder.
# TYPE vantrel_folder_conflicts gauge
vantrel_folder_conflicts{folder="docs"} 0
# HELP vantrel_alarms_raised Alarms raised and not cleared, by alarm code (1065, never cleared, for a day after its raise).
# TYPE vantrel_alarms_raised gauge
vantrel_alarms_raised{code="1061"} 0
vantrel_alarms_raised{code="1062"} 0
vantrel_alarms_raised{code="1063"} 2
vantrel_alarms_raised{code="1064"} 0
vantrel_alarms_raised{code="1065"} 0
vantrel_alarms_raised{code="1066"} 1
vantrel_alarms_raised{code="1067"} 1
vantrel_alarms_raised{code="1068"} 0
# HELP vantrel_conflicts_seen_total Conflicting files Syncthing reported (each raised 1061).
# TYPE vantrel_conflicts_seen_total counter
vantrel_conflicts_seen_total 4
# HELP vantrel_pushes_total Device and folder lists Syncthing took from the service.
# TYPE vantrel_pushes_total counter
vantrel_pushes_total 17
# HELP vantrel_syncthing_restarts_total Starts of Syncthing's server after the first one the service saw.
# TYPE vantrel_syncthing_restarts_total counter
vantrel_syncthing_restarts_total 0
# HELP vantrel_bus_reconnects_total Connections to the bus lost and made again.
# TYPE vantrel_bus_reconnects_total counter
vantrel_bus_reconnects_total 2
# HELP vantrel_files_kept_total Files kept as versions: deleted or replaced by a peer, or in a restore's way.
# TYPE vantrel_files_kept_total counter
vantrel_files_kept_total 150000
# HELP vantrel_files_restored_total Kept versions restores put back into their folders.
# TYPE vantrel_files_restored_total counter
vantrel_files_restored_total 20
)");
}

// One id and the text it must become. The same pair is checked as a folder label and as an
// expected node's label.
struct SEscapeCase {
    const char* name;
    std::string id;
    std::string labelValue;  // as written between the quotes
};

// Only backslash, double quote and newline are escaped; all else is written as it is.
const SEscapeCase kEscapeCases[] = {
    {"Plain", "docs", "docs"},
    {"DoubleQuote", "say \"hi\"", "say \\\"hi\\\""},
    {"Backslash", "C:\\dir", "C:\\\\dir"},
    {"BackslashBeforeN", "C:\\new", "C:\\\\new"},  // not to be read back as a newline
    {"Newline", "two\nlines", "two\\nlines"},
    {"EscapesTogether", "\\\"\n", "\\\\\\\"\\n"},
    {"TabAndUtf8AsTheyAre", "文档\tA", "文档\tA"},
};

// Escaping goes character by character: in EscapesTogether, the three characters backslash, quote
// and newline become six, a backslash pair, a backslash with the quote, and a backslash with the
// letter n. Escaping the backslash after the others would double the backslashes they had just
// added.
TEST(PrometheusTextTest, LabelValuesAreEscaped) {
    for (const SEscapeCase& c : kEscapeCases) {
        // A new report for each case, so a folder of an earlier case cannot add a second sample.
        CStatusReportDTO report = bareReport();
        report.folders.emplace_back();
        report.folders.back().id = c.id;
        // One figure is enough to give the folder a series; with all of them null its id would not
        // be written and there would be no label to check.
        report.folders.back().needItems = 7;
        // The same text under another label name, so that escaping is checked for more than the
        // folder label.
        report.expectedNodes = {{c.id, true}};
        const std::string text = formatPrometheus(report);
        EXPECT_EQ(samplesOf(text, "vantrel_folder_need_items"),
                  "vantrel_folder_need_items{folder=\"" + c.labelValue + "\"} 7\n")
            << c.name;
        // The expected node is given as connected, hence the value 1 after the escaped label.
        EXPECT_EQ(samplesOf(text, "vantrel_expected_node_connected"),
                  "vantrel_expected_node_connected{expected_node=\"" + c.labelValue + "\"} 1\n")
            << c.name;
    }
}

// Zero would claim that nothing is needed or that the service is stopped, where the report in fact
// does not know. A folder with just an id therefore gets no series at all.
TEST(PrometheusTextTest, NullFiguresAreLeftOutNotWrittenAsZero) {
    CStatusReportDTO report = bareReport();  // no service, Syncthing or alarm figures
    report.folders.emplace_back();
    report.folders.back().id = "unanswered";
    // The whole text is compared, so a HELP or TYPE line left standing without samples would fail
    // too. The node's name is not set, so vantrel_node_info is missing as well. The time is a
    // whole second here: 1765960800000 ms is written as 1765960800, with no decimal point.
    EXPECT_EQ(formatPrometheus(report),
              "# HELP vantrel_up 1 when vantrel-status could make its report of this node.\n"
              "# TYPE vantrel_up gauge\n"
              "vantrel_up 1\n"
              "# HELP vantrel_build_info Always 1; the version of vantrel-status that reports.\n"
              "# TYPE vantrel_build_info gauge\n"
              "vantrel_build_info{version=\"" VANTREL_VERSION
              "\"} 1\n"
              "# HELP vantrel_status The verdict of vantrel-status: 0 OK, 1 WARNING, 2 "
              "CRITICAL, 3 UNKNOWN.\n"
              "# TYPE vantrel_status gauge\n"
              "vantrel_status 3\n"
              "# HELP vantrel_report_timestamp_seconds When the report was made, in seconds "
              "since the epoch.\n"
              "# TYPE vantrel_report_timestamp_seconds gauge\n"
              "vantrel_report_timestamp_seconds 1765960800\n");
}

// Covers the text written when no report could be made: it still has samples, so a reader can tell
// a failed report from a missing one.
TEST(PrometheusTextTest, WithoutAReportDownAndUnknown) {
    const std::string text = formatPrometheusWithoutReport();
    // Joining both results checks in one comparison that each metric has exactly one sample. The
    // verdict 3 is UNKNOWN, the same number a report of unknown state gives.
    EXPECT_EQ(samplesOf(text, "vantrel_up") + samplesOf(text, "vantrel_status"),
              "vantrel_up 0\nvantrel_status 3\n");
    // Looks through the whole text and not just the samples, so the metric's HELP and TYPE lines
    // must be missing too. With no report there is no time to give.
    EXPECT_EQ(text.find("vantrel_report_timestamp_seconds"), std::string::npos);
}

// Every code the journal reader gives is written, in its order, 0 included.
TEST(PrometheusTextTest, EveryAlarmCodeHasASeries) {
    // The codes given here have gaps: 1062 to 1064 and 1067 are not in the list and must get no
    // line, which shows that the series follow the report and not a fixed list of codes.
    CStatusReportDTO report = bareReport();
    // The alarm part is null in a bare report and needs a value before its counts can be set
    // through it.
    report.alarms = CAlarmStateDTO();
    report.alarms->raisedByCode = {{"1061", 0}, {"1065", 1}, {"1066", 3}, {"1068", 0}};
    EXPECT_EQ(samplesOf(formatPrometheus(report), "vantrel_alarms_raised"),
              "vantrel_alarms_raised{code=\"1061\"} 0\n"
              "vantrel_alarms_raised{code=\"1065\"} 1\n"
              "vantrel_alarms_raised{code=\"1066\"} 3\n"
              "vantrel_alarms_raised{code=\"1068\"} 0\n");
}

// A state and what it adds to the nine known series. An empty text means that the state is one of
// the nine and is marked there.
struct SStateCase {
    const char* state;
    const char* current;  // the one series at 1 after the known states at 0
};

// A state is written as a set of series, one per known state, with 1 at the current one. A state
// outside that set must not be lost: it gets a series of its own at the end.
TEST(PrometheusTextTest, FolderStateMarksTheCurrentOneAmongAllStates) {
    // The order matters, since the expected text is built from this list and compared as a whole.
    const char* const known[] = {"idle",         "scanning",       "scan-waiting",
                                 "sync-waiting", "sync-preparing", "syncing",
                                 "cleaning",     "clean-waiting",  "error"};
    // The first two are known states, so one of the nine lines is at 1. For "paused" all nine are
    // at 0 and a tenth line carries the 1.
    const SStateCase cases[] = {
        {"error", ""},
        {"sync-preparing", ""},
        {"paused", "vantrel_folder_state{folder=\"docs\",state=\"paused\"} 1\n"},
    };
    for (const SStateCase& c : cases) {
        CStatusReportDTO report = bareReport();
        report.folders.emplace_back();
        report.folders.back().id = "docs";
        report.folders.back().state = c.state;
        std::string expected;
        // Each name is made a std::string so that the + below joins text and the == compares
        // characters; with two plain char pointers the first would not compile and the second
        // would compare addresses.
        for (const std::string state : known) {
            expected += "vantrel_folder_state{folder=\"docs\",state=\"" + state + "\"} " +
                        (state == c.state ? "1" : "0") + "\n";
        }
        EXPECT_EQ(samplesOf(formatPrometheus(report), "vantrel_folder_state"), expected + c.current)
            << c.state;
    }
}

// Completion is a percent in the report and a ratio here: the shortest text that reads
// back as the same double, never rounded (up to 1 in particular).
TEST(PrometheusTextTest, CompletionIsARatio) {
    // The expected values are text, because the number of digits is what is tested. Dividing 99.99
    // by 100 gives a double just beside the one nearest to 0.9999, so sixteen digits are needed to
    // read it back. With six digits, 99.9999999 percent would print as 1 and a folder that still
    // needs data would look complete.
    const std::pair<double, const char*> cases[] = {
        {100, "1"},
        {0, "0"},
        {62.5, "0.625"},
        {100.0 * 4095 / 4096, "0.999755859375"},  // one byte of 4096 needed, as the probe has it
        {99.99, "0.9998999999999999"},
        {99.9999999, "0.999999999"},
    };
    // The text is also the case's label on failure, since these cases have no names.
    for (const auto& c : cases) {
        CStatusReportDTO report = bareReport();
        report.folders.emplace_back();
        report.folders.back().id = "docs";
        report.folders.back().completion = c.first;
        EXPECT_EQ(
            samplesOf(formatPrometheus(report), "vantrel_folder_completion_ratio"),
            std::string("vantrel_folder_completion_ratio{folder=\"docs\"} ") + c.second + "\n")
            << c.second;
    }
}

// node_exporter refuses a whole file that repeats a series: two [cluster] entries of one
// name are one series, two devices of one name (a node set up anew) are two.
TEST(PrometheusTextTest, NoSeriesIsRepeated) {
    CStatusReportDTO report = bareReport();
    // Both entries have the same name and the same state, so they would give two identical lines.
    report.expectedNodes = {{"node2", true}, {"node2", true}};
    CPeerStateDTO oldDevice;
    oldDevice.name = "node2";
    oldDevice.shortId = "OLDDEV1";
    // A copy keeps the name node2; a different short id and connection state are then set on it,
    // so the device label is all that tells the two series apart.
    CPeerStateDTO newDevice = oldDevice;
    newDevice.shortId = "NEWDEV2";
    newDevice.connected = true;
    report.peers = {oldDevice, newDevice};
    const std::string text = formatPrometheus(report);
    // Two entries in the report, one line in the text.
    EXPECT_EQ(samplesOf(text, "vantrel_expected_node_connected"),
              "vantrel_expected_node_connected{expected_node=\"node2\"} 1\n");
    // Both devices stay, in the report's order and each with its own value: the old one at 0, the
    // new one at 1. Merging them by name would hide one of the two states.
    EXPECT_EQ(samplesOf(text, "vantrel_peer_connected"),
              "vantrel_peer_connected{peer=\"node2\",device=\"OLDDEV1\"} 0\n"
              "vantrel_peer_connected{peer=\"node2\",device=\"NEWDEV2\"} 1\n");
}

}  // namespace
