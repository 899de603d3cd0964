// The summary a node shares with the plant: which summaries read from the bus are taken,
// and the verdict a node gives itself from its summary.
#include "node/NodeSummary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// A well-formed summary with `folders` (JSON array text) and `node` / `verdict` / `timeMs`
// fields as given (an empty string leaves the field out).
std::string summaryJson(const std::string& nodeField, const std::string& verdictField,
                        const std::string& timeField, const std::string& folders) {
    // The fields arrive as finished "name":value text, so a case can pass a wrong value or leave
    // one out. The comma after each is sound because the folders field follows in every case.
    std::string text = "{";
    for (const std::string& field : {nodeField, verdictField, timeField}) {
        if (!field.empty()) text += field + ",";
    }
    return text + "\"folders\":" + folders +
           ",\"peersConnected\":1,\"peersExpected\":2,\"alarms\":{\"1067\":1},\"conflicts\":0}";
}

const std::string kNode = "\"node\":\"node1\"";
const std::string kVerdict = "\"verdict\":\"WARNING\"";
const std::string kTime = "\"timeMs\":1700000000000";
const std::string kFolder = "[{\"folder\":\"docs\",\"percent\":42.5}]";

// The comma goes before every entry but the first. Entries carry no percent, and 64 of them are
// still accepted, so that field may be absent.
std::string manyFolders(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += std::string(i ? "," : "") + "{\"folder\":\"f\"}";
    return text + "]";
}

struct SParseCase {
    const char* name;
    std::string text;
    bool taken;
};

TEST(NodeSummaryTest, OnlySmallWellFormedSummariesAreTaken) {
    // Each refused case differs from the good one in a single respect, except the text that is not
    // JSON at all. The limits are tested from both sides: a node name of 64 bytes is taken and one
    // of 65 is not, and the same holds for 64 and 65 folders. UNKNOWN is refused as a verdict just
    // like a made-up word.
    const std::vector<SParseCase> cases{
        {"good", summaryJson(kNode, kVerdict, kTime, kFolder), true},
        {"1 MB padding in a folder name",
         summaryJson(kNode, kVerdict, kTime,
                     "[{\"folder\":\"" + std::string(1 << 20, 'x') + "\",\"percent\":1}]"),
         false},
        {"not JSON", "node1 WARNING", false},
        {"JSON array", "[" + summaryJson(kNode, kVerdict, kTime, kFolder) + "]", false},
        {"node missing", summaryJson("", kVerdict, kTime, kFolder), false},
        {"node empty", summaryJson("\"node\":\"\"", kVerdict, kTime, kFolder), false},
        {"node 64 bytes",
         summaryJson("\"node\":\"" + std::string(64, 'n') + "\"", kVerdict, kTime, kFolder), true},
        {"node 65 bytes",
         summaryJson("\"node\":\"" + std::string(65, 'n') + "\"", kVerdict, kTime, kFolder), false},
        {"verdict FINE", summaryJson(kNode, "\"verdict\":\"FINE\"", kTime, kFolder), false},
        {"verdict UNKNOWN", summaryJson(kNode, "\"verdict\":\"UNKNOWN\"", kTime, kFolder), false},
        {"no timeMs", summaryJson(kNode, kVerdict, "", kFolder), false},
        {"64 folders", summaryJson(kNode, kVerdict, kTime, manyFolders(64)), true},
        {"65 folders", summaryJson(kNode, kVerdict, kTime, manyFolders(65)), false},
    };
    for (const SParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The parser takes raw bytes and a length, so std::string's char data has to be cast.
        const auto summary =
            parseNodeSummary(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size());
        EXPECT_EQ(summary.has_value(), c.taken);
    }
}

TEST(NodeSummaryTest, AGoodSummaryKeepsItsFields) {
    const std::string text = summaryJson(kNode, kVerdict, kTime, kFolder);
    const auto summary =
        parseNodeSummary(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // An ASSERT, as is the one on folders below: both are optionals that the following lines
    // dereference.
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->node, "node1");
    EXPECT_EQ(summary->verdict, "WARNING");
    EXPECT_EQ(summary->timeMs, 1700000000000);
    ASSERT_TRUE(summary->folders);
    ASSERT_EQ(summary->folders->size(), 1u);
    EXPECT_EQ((*summary->folders)[0].folder, "docs");
    EXPECT_EQ(summary->peersConnected, 1);
    EXPECT_EQ(summary->peersExpected, 2);
    EXPECT_EQ(summary->alarms, (std::map<std::string, std::int64_t>{{"1067", 1}}));
    EXPECT_EQ(summary->conflicts, 0);
}

// A summary of node1 with two peers expected, and what is expected of it.
struct SSummaryCase {
    const char* name;
    std::map<std::string, std::int64_t> alarms;
    // How many folders are behind; their names and percentages stay at the defaults.
    int foldersBehind;
    std::int64_t peersConnected;
    std::int64_t conflicts;
    // The verdict in one test and the whole headline in another. summaryOf does not read it.
    const char* expected;
};

CNodeSummaryDTO summaryOf(const SSummaryCase& c) {
    CNodeSummaryDTO summary;
    summary.node = "node1";
    summary.alarms = c.alarms;
    // Default-built entries are enough, since the verdict and headline cases depend on how many
    // there are.
    summary.folders = std::vector<CFolderBehindDTO>(static_cast<std::size_t>(c.foldersBehind));
    summary.peersConnected = c.peersConnected;
    summary.peersExpected = 2;
    summary.conflicts = c.conflicts;
    return summary;
}

TEST(NodeSummaryTest, TheVerdictIsTheWorstThingRaised) {
    // 1063 and 1068 are critical, while 1067, a folder behind, a missing peer or a conflict only
    // warn. A code with count 0 is in the map but not raised, so it must not affect the verdict.
    // The last case raises both kinds at once to show that the worse one wins.
    const std::vector<SSummaryCase> cases{
        {"nothing raised", {}, 0, 2, 0, "OK"},
        {"1063 raised", {{"1063", 1}}, 0, 2, 0, "CRITICAL"},
        {"1068 raised", {{"1068", 2}}, 0, 2, 0, "CRITICAL"},
        {"1067 raised", {{"1067", 1}}, 0, 2, 0, "WARNING"},
        {"a folder behind", {}, 1, 2, 0, "WARNING"},
        {"1 of 2 peers", {}, 0, 1, 0, "WARNING"},
        {"a conflict", {}, 0, 2, 1, "WARNING"},
        {"an alarm code with count 0", {{"1063", 0}}, 0, 2, 0, "OK"},
        {"critical beats warning", {{"1067", 1}, {"1063", 1}}, 1, 1, 1, "CRITICAL"},
    };
    for (const SSummaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summaryVerdict(summaryOf(c)), c.expected);
    }
}

TEST(NodeSummaryTest, TheHeadlineSaysTheVerdictAndWhatItRestsOn) {
    // The peers are named even when all is well; alarms, folders and conflicts appear only when
    // there are some, with singular or plural to match the number. In the third case 1063 has
    // count 0 and is left out, while 1062 and 1068 are listed in the order of the codes.
    const std::vector<SSummaryCase> cases{
        {"healthy", {}, 0, 2, 0, "OK - 2 of 2 peers connected"},
        {"a node missing", {{"1066", 1}}, 0, 1, 0,
         "WARNING - 1 of 2 peers connected; alarms raised: 1066"},
        {"a cleared code is left out", {{"1063", 0}, {"1062", 1}, {"1068", 2}}, 0, 0, 0,
         "CRITICAL - 0 of 2 peers connected; alarms raised: 1062, 1068"},
        {"folders and conflicts", {}, 2, 2, 1,
         "WARNING - 2 of 2 peers connected; 2 folders behind; 1 conflict"},
        {"one folder, conflicts", {}, 1, 2, 3,
         "WARNING - 2 of 2 peers connected; 1 folder behind; 3 conflicts"},
    };
    for (const SSummaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, summaryHeadline(summaryOf(c)));
    }
}

// A folder taking the plant's state after a start without an index is no folder in step.
TEST(NodeSummaryTest, AFolderCatchingUpIsAWarningNamedInTheHeadline) {
    CNodeSummaryDTO summary = summaryOf({"healthy", {}, 0, 2, 0, "OK"});
    summary.catchingUp = std::vector<std::string>{"docs", "media"};
    EXPECT_EQ(summaryVerdict(summary), "WARNING");
    EXPECT_EQ(summaryHeadline(summary),
              "WARNING - 2 of 2 peers connected; catching up: docs, media");
    // 1062 alone makes the verdict critical, which must win over the warning from the folders
    // still catching up.
    summary.alarms = std::map<std::string, std::int64_t>{{"1062", 1}};
    EXPECT_EQ(summaryVerdict(summary), "CRITICAL");
}

TEST(NodeSummaryTest, ASummaryReadFromTheBusKeepsItsFoldersCatchingUpUpToSixtyFour) {
    for (const int count : {1, 64, 65}) {
        std::string names = "[";
        for (int i = 0; i < count; ++i) names += std::string(i ? "," : "") + "\"f\"";
        std::string text = summaryJson(kNode, kVerdict, kTime, kFolder);
        // Inserts the field just before the closing brace, so summaryJson's text has to end with
        // that brace.
        text.insert(text.size() - 1, ",\"catchingUp\":" + names + "]");
        const auto summary =
            parseNodeSummary(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        // One name too many rejects the whole summary; the list is not cut down to 64.
        EXPECT_EQ(summary.has_value(), count <= 64) << count;
        if (summary && count == 1) {
            EXPECT_EQ(summary->catchingUp, std::vector<std::string>{"f"});
        }
    }
}

}  // namespace

// The summary step runs once a second, a few milliseconds later or earlier in each
// cycle. Over a minute that must still be one summary every five seconds, not one every
// six whenever the step ran a little earlier than five seconds before.
TEST(NodeSummaryTest, SummariesKeepTheirPeriodDespiteTheCyclesJitter) {
    using std::chrono::milliseconds;
    const std::chrono::steady_clock::time_point start{};
    std::optional<std::chrono::steady_clock::time_point> due;
    int sent = 0;
    for (int cycle = 0; cycle < 60; ++cycle) {
        // Even cycles run 9 ms late and odd ones 3 ms, so cycle 5 comes at 5.003 s, just before
        // the 5.009 s that the first summary sets as due.
        const auto now = start + std::chrono::seconds(cycle) + milliseconds(cycle % 2 ? 3 : 9);
        // Without a due time the first cycle sends at once, and a step exactly at the due time
        // sends too, as cycle 10 does at 10.009 s.
        if (due && now < *due) continue;
        due = nextSummaryDue(due, now);
        ++sent;
    }
    // When the due time moves on from the last due time, cycles 0, 6, 10, 16 and so on to 56 send,
    // which makes 12. Counting five seconds from each actual sending would slip to every sixth
    // cycle and give only 10.
    EXPECT_EQ(sent, 12);
}

TEST(NodeSummaryTest, ASummaryLateByMoreThanAPeriodStartsAFreshPeriod) {
    const std::chrono::steady_clock::time_point due{std::chrono::seconds(10)};
    // Due at 10 s but reached at 17 s: one period after the old due time would be 15 s, already
    // past, so the next one is counted from now and falls at 22 s. Having no due time yet is
    // treated the same way.
    const auto late = due + std::chrono::seconds(7);
    EXPECT_EQ(nextSummaryDue(due, late), late + kNodeSummaryPeriod);
    EXPECT_EQ(nextSummaryDue(std::nullopt, late), late + kNodeSummaryPeriod);
}
