// vantrel-status --cluster's report from the plant file: the verdict of every node heard
// or expected, a node not heard for three periods counting as CRITICAL, and the worst
// node deciding the status and exit code.
#include "node/NodeLayout.h"
#include "status/ClusterStatus.h"

#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Feeds a written plant file and a list of expected nodes to collectClusterStatus and checks the
// report, then the text that formatClusterText makes of it. plantJson builds the file's content,
// and collect writes it under a temporary root and reads it back through the node layout. Both use
// the fixed kNowMs, so a node's age in the report is exactly the one a test gave it, whatever the
// real clock says.
const std::int64_t kNowMs = 1700000100000;

struct SHeard {
    std::string verdict;
    // Subtracted from kNowMs for both receivedMs and timeMs, so the two stamps of a node agree in
    // these tests.
    std::int64_t ageMs;
};

// A plant file with period 5 s and the nodes heard `ageMs` before now.
std::string plantJson(const std::map<std::string, SHeard>& nodes) {
    // A period of 5 s puts the limit at 15 s, which is why the cases below use 14 s and 16 s, one
    // second to either side of it.
    std::string text = "{\"periodS\":5,\"writtenMs\":" + std::to_string(kNowMs) + ",\"nodes\":{";
    bool first = true;
    // The map is walked in key order, so node1 is written before node2 however a test lists them.
    for (const auto& node : nodes) {
        text += std::string(first ? "" : ",") + "\"" + node.first +
                "\":{\"receivedMs\":" + std::to_string(kNowMs - node.second.ageMs) +
                ",\"summary\":{\"node\":\"" + node.first + "\",\"verdict\":\"" +
                node.second.verdict +
                "\",\"timeMs\":" + std::to_string(kNowMs - node.second.ageMs) +
                ",\"folders\":[],\"peersConnected\":2,\"peersExpected\":2,\"alarms\":{}," +
                "\"conflicts\":0}}";
        first = false;
    }
    return text + "}}";
}

struct SCase {
    const char* name;
    // An empty optional and a broken text are different cases: the first leaves the path without a
    // file, the second writes a file that cannot be parsed.
    std::optional<std::string> plant;  // nothing: no file
    std::vector<std::string> expected;
    std::string status;
    int exitCode;
    std::string reason;                           // empty: only that there is one
    std::map<std::string, std::string> verdicts;  // every row's node and verdict
};

CClusterReportDTO collect(const testutils::TempRoot& root, const std::optional<std::string>& plant,
                          const std::vector<std::string>& expected) {
    // Without a plant nothing is written, so the report has to cope with a file that does not
    // exist.
    if (plant) root.writeFile("data/run/plant.json", *plant);
    return collectClusterStatus(CNodeLayout(root.dataDir()).plantView(), expected, kNowMs);
}

TEST(ClusterStatusTest, TheWorstNodeDecidesTheStatus) {
    const SHeard ok{"OK", 1000};
    // Where the expected list is empty, the rows come from the plant file alone. The 16 s case
    // gives node2 the verdict OK, so its CRITICAL can come from the age only; the 14 s case keeps
    // the node's own WARNING. A node only in the expected list still gets a row, as node3 does.
    const std::vector<SCase> cases{
        {"all fresh and OK",
         plantJson({{"node1", ok}, {"node2", ok}, {"node3", ok}}),
         {"node1", "node2", "node3"},
         "OK",
         0,
         "3 nodes",
         {{"node1", "OK"}, {"node2", "OK"}, {"node3", "OK"}}},
        {"one node WARNING",
         plantJson({{"node1", ok}, {"node2", {"WARNING", 1000}}}),
         {},
         "WARNING",
         1,
         "node2 WARNING",
         {{"node1", "OK"}, {"node2", "WARNING"}}},
        {"a node 16 s old",
         plantJson({{"node1", ok}, {"node2", {"OK", 16000}}}),
         {},
         "CRITICAL",
         2,
         "node2 not heard for 16 s",
         {{"node1", "OK"}, {"node2", "NOT HEARD"}}},
        {"a node 14 s old",
         plantJson({{"node1", ok}, {"node2", {"WARNING", 14000}}}),
         {},
         "WARNING",
         1,
         "node2 WARNING",
         {{"node1", "OK"}, {"node2", "WARNING"}}},
        {"an expected node never heard",
         plantJson({{"node1", ok}, {"node2", ok}}),
         {"node1", "node2", "node3"},
         "CRITICAL",
         2,
         "node3 never heard",
         {{"node1", "OK"}, {"node2", "OK"}, {"node3", "NOT HEARD"}}},
        {"no plant file", std::nullopt, {"node1"}, "UNKNOWN", 3, "", {}},
        {"a malformed plant file",
         std::string("{\"periodS\":5,\"nodes\":"),
         {},
         "UNKNOWN",
         3,
         "",
         {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case; with a shared one, the "no plant file" case would find the
        // file written by the case before it.
        const testutils::TempRoot root;
        const CClusterReportDTO report = collect(root, c.plant, c.expected);
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.exitCode, c.exitCode);
        if (c.reason.empty()) {
            EXPECT_FALSE(report.reason.empty());
        } else {
            EXPECT_EQ(report.reason, c.reason);
        }
        std::map<std::string, std::string> verdicts;
        for (const CClusterNodeDTO& node : report.nodes) verdicts[node.node] = node.verdict;
        EXPECT_EQ(verdicts, c.verdicts);
        // The map above folds two rows of one node into a single entry, so the count is compared
        // as well to catch a duplicate row.
        EXPECT_EQ(report.nodes.size(), c.verdicts.size());
    }
}

TEST(ClusterStatusTest, TheTextNamesTheWorstNodeFirstAndHasARowPerNode) {
    const testutils::TempRoot root;
    const CClusterReportDTO report =
        collect(root, plantJson({{"node1", {"OK", 1000}}, {"node2", {"OK", 16000}}}),
                {"node1", "node2", "node3"});
    std::istringstream text(formatClusterText(report));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // One status line, one header and three rows. It has to be an ASSERT, as the lines are indexed
    // below.
    ASSERT_EQ(lines.size(), 5u) << formatClusterText(report);
    // node2 and node3 are both CRITICAL here, and the status line names node2.
    EXPECT_EQ(lines[0], "VANTREL CRITICAL - node2 not heard for 16 s");
    EXPECT_EQ(lines[1].rfind("NODE", 0), 0u);
    // The space after the name makes this match the whole name, not just the start of a longer
    // one.
    EXPECT_EQ(lines[2].rfind("node1 ", 0), 0u);
    EXPECT_NE(lines[2].find("OK"), std::string::npos);
    EXPECT_EQ(lines[3].rfind("node2 ", 0), 0u);
    EXPECT_NE(lines[3].find("not heard for 16 s"), std::string::npos);
    EXPECT_EQ(lines[4].rfind("node3 ", 0), 0u);
    EXPECT_NE(lines[4].find("never heard"), std::string::npos);
}

// What the node's own summary says: its folder docs takes the plant's state.
TEST(ClusterStatusTest, AFolderCatchingUpIsShownInItsNodesRow) {
    const testutils::TempRoot root;
    std::string plant = plantJson({{"node1", {"OK", 1000}}, {"node2", {"WARNING", 1000}}});
    const std::string node2Conflicts = "\"node\":\"node2\"";
    // The search starts at node2's own summary, since node1's stands earlier in the text and has
    // the same conflicts field. The inserted text ends in a comma, so the JSON stays valid.
    const size_t at = plant.find("\"conflicts\":0", plant.find(node2Conflicts));
    plant.insert(at, "\"catchingUp\":[\"docs\"],");
    const CClusterReportDTO report = collect(root, plant, {"node1", "node2"});
    ASSERT_EQ(report.nodes.size(), 2u);
    EXPECT_EQ(report.nodes[1].catchingUp, std::vector<std::string>{"docs"});
    EXPECT_TRUE(report.nodes[0].catchingUp.empty());
    const std::string text = formatClusterText(report);
    // The leading line break skips any mention of node2 in the status line and lands on its row,
    // the last one of the text.
    const std::string node2Row = text.substr(text.find("\nnode2 "));
    EXPECT_NE(node2Row.find("docs catching up"), std::string::npos) << text;
    // "docs " is five characters long, so the two positions agree only if the first "catching up"
    // in the whole text is the one that follows "docs".
    EXPECT_EQ(text.find("catching up"), text.find("docs catching up") + 5) << "node1's row has none";
}

}  // namespace
