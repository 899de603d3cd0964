// The vantrel-status executable installed in a node's root: its outputs (text, JSON and
// Prometheus metrics), its exit status, its time limit, and that it leaves the root as
// it was.
#include "ChildProcess.h"
#include "StatusTestNode.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using statustests::StatusTestNode;
using Clock = std::chrono::steady_clock;

// What one run of the executable gave. The exit code starts at -1, which lies outside the 0 to 255
// that a process can report.
struct SRun {
    int exitCode = -1;
    std::vector<std::string> lines;
    Clock::duration took{};
};

class StatusCommandTest : public testing::Test {
protected:
    // The body runs after the members below are set, so the node's directories and the target path
    // exist by the time the binary is copied.
    StatusCommandTest() { fs::copy_file(VANTREL_STATUS_BINARY, m_strBinary); }

    // Reads the output to its end before waiting for the exit, so a child with much to print is
    // not left blocked on its output. The ten seconds apply to each line and again to the exit,
    // not to the whole run. The time taken spans from before the start to after the exit.
    SRun run(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{m_strBinary};
        argv.insert(argv.end(), args.begin(), args.end());
        SRun result;
        const auto started = Clock::now();
        platformtests::ChildProcess child(argv);
        std::string line;
        while (child.readLine(line, std::chrono::seconds(10))) result.lines.push_back(line);
        EXPECT_TRUE(child.waitForExit(result.exitCode, std::chrono::seconds(10)));
        result.took = Clock::now() - started;
        return result;
    }

    // The node must be declared before the path, because the path is made from its root.
    StatusTestNode m_node;
    const std::string m_strBinary = m_node.root().binDir() + "/vantrel-status";
};

// Every path below the root with its size and time of last change.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto changed = fs::last_write_time(entry.path()).time_since_epoch().count();
        // A directory counts as size 0, but its time of change moves when an entry is added or
        // removed, so even a file that was made and deleted again shows.
        const auto size = entry.is_regular_file() ? entry.file_size() : 0;
        entries[entry.path().string()] = std::to_string(size) + "@" + std::to_string(changed);
    }
    return entries;
}

TEST_F(StatusCommandTest, JsonIsOneObjectWithTheReport) {
    const SRun result = run({"--json"});
    EXPECT_EQ(result.exitCode, 0);
    // The checks that stop the test guard what follows: lines[0] and the JSON members are read
    // only when there is one line and it parses.
    ASSERT_EQ(result.lines.size(), 1u);
    rapidjson::Document json;
    ASSERT_FALSE(json.Parse(result.lines[0].c_str()).HasParseError()) << result.lines[0];
    EXPECT_STREQ(json["status"].GetString(), "OK");
    EXPECT_EQ(json["exitCode"].GetInt(), 0);
    EXPECT_STREQ(json["node"]["name"].GetString(), "node1");
    EXPECT_TRUE(json["service"]["running"].GetBool());
    EXPECT_TRUE(json["syncthing"]["answering"].GetBool());
    // Three devices are configured, this node among them; the report lists the other two.
    ASSERT_EQ(json["peers"].Size(), 2u);
    for (const auto& peer : json["peers"].GetArray()) EXPECT_TRUE(peer["connected"].GetBool());
    EXPECT_STREQ(json["folders"][0]["state"].GetString(), "idle");
    EXPECT_EQ(json["alarms"]["conflictsLast24h"].GetInt(), 0);
    EXPECT_EQ(result.lines[0].find(statustests::kApiKey), std::string::npos);
}

TEST_F(StatusCommandTest, TextSaysTheVerdictFirstWithoutColourOutsideATerminal) {
    // Syncthing still answers but knows of no connection, which makes a warning, not a critical
    // verdict.
    m_node.answer("/rest/system/connections", "{\"connections\":{}}");
    const SRun result = run();
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines[0],
              "VANTREL WARNING - peer node2 not connected; peer node3 not connected");
    std::string all;
    for (const std::string& line : result.lines) all += line + "\n";
    // The character 033 starts a terminal's colour sequences.
    EXPECT_EQ(all.find('\033'), std::string::npos);
    EXPECT_EQ(all.find(statustests::kApiKey), std::string::npos);
}

// No request gets an answer, and the limit covers the whole run, start of the process included, so
// the waits for single requests must not add up beyond it. The report must still be printed in
// full JSON form.
TEST_F(StatusCommandTest, HangingSyncthingStillAnswersWithinTwoSeconds) {
    m_node.answerEverything(testutils::FakeResponse::silence());
    const SRun result = run({"--json"});
    EXPECT_LT(result.took, std::chrono::milliseconds(2000));
    EXPECT_EQ(result.exitCode, 2);
    ASSERT_EQ(result.lines.size(), 1u);
    rapidjson::Document json;
    ASSERT_FALSE(json.Parse(result.lines[0].c_str()).HasParseError());
    EXPECT_FALSE(json["syncthing"]["answering"].GetBool());
}

TEST_F(StatusCommandTest, ChangesNothingInTheRoot) {
    // This also removes the lock file's name. The node keeps its descriptor open, but nobody can
    // find that lock by path any more, so the service counts as not running.
    fs::remove_all(m_node.root().dataDir());  // a root whose service never ran
    const auto before = snapshot(m_node.root().path());
    const SRun result = run();
    EXPECT_EQ(result.exitCode, 2) << "not running";
    EXPECT_EQ(snapshot(m_node.root().path()), before);
}

// A scraper reads the verdict from vantrel_status; the exit status says only that the
// figures were printed.
struct SPrometheusCase {
    const char* name;
    // Changes the test's one node just before the run, and what earlier cases changed stays in
    // force.
    std::function<void(StatusTestNode&)> arrange;
    const char* status;  // the vantrel_status line
};

// Each case makes the node worse than the one before (one node per test: port 8384).
const SPrometheusCase kPrometheusCases[] = {
    {"Ok", [](StatusTestNode&) {}, "vantrel_status 0"},
    {"Warning",
     [](StatusTestNode& node) { node.answer("/rest/system/connections", "{\"connections\":{}}"); },
     "vantrel_status 1"},
    {"Critical", [](StatusTestNode& node) { node.releaseLock(); }, "vantrel_status 2"},
};

// In the last case the peers are still disconnected and the lock is gone too, and the critical 2
// must win over the warning 1. The folder's figures stay the same throughout, as no case touches
// them.
TEST_F(StatusCommandTest, PrometheusExitsZeroWhateverTheVerdict) {
    for (const SPrometheusCase& c : kPrometheusCases) {
        c.arrange(m_node);
        const SRun result = run({"--prometheus"});
        EXPECT_EQ(result.exitCode, 0) << c.name;
        // Looking up whole lines makes the match exact, value included.
        const std::set<std::string> lines(result.lines.begin(), result.lines.end());
        for (const char* line :
             {"vantrel_up 1", c.status, "vantrel_folder_need_bytes{folder=\"docs\"} 0",
              "vantrel_folder_state{folder=\"docs\",state=\"idle\"} 1"}) {
            EXPECT_NE(lines.find(line), lines.end()) << c.name << ": " << line;
        }
        for (const std::string& line : result.lines) {
            EXPECT_EQ(line.find(statustests::kApiKey), std::string::npos) << c.name;
        }
    }
}

// A wrong call exits with 3, the same number as the UNKNOWN verdict. Giving one format twice is no
// contradiction, so it is accepted.
TEST_F(StatusCommandTest, BadArgumentsAreUnknownStatus) {
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"--jsn"}, 3},
        {{"--json", "--prometheus"}, 3},  // which one was meant cannot be told
        {{"--prometheus", "--json"}, 3},
        {{"--prometheus", "--prometheus"}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.first).exitCode, c.second) << c.first[0] << " " << c.first.back();
    }
}

}  // namespace
