// Expected nodes not heard on the bus for a minute: alarm 1066, raised and cleared once.
#include "syncthing/peers/ExpectedNodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Clock = CExpectedNodes::Clock;
using std::chrono::seconds;

// No test waits: times are handed in as offsets from m_t0, and each alarm the watcher sends lands
// in m_alarms as one line of style, key tag and text.
class ExpectedNodesTest : public ::testing::Test {
protected:
    // The sink captures this, so the returned object must not outlive the fixture. As a local of
    // the test body it is gone before the fixture is destroyed.
    CExpectedNodes make(const std::vector<std::string>& names) {
        auto sink = [this](qor_service::enAlarmStatus status, qor_idlfile::enAlmStyle style,
                           std::string keyIdTag, std::string text) {
            EXPECT_EQ(status, qor_service::ALARM_STATUS_NODE_MISSING);
            m_alarms.push_back((style == qor_idlfile::ALM_STYLE_CLEAR ? "clear " : "raise ") +
                               keyIdTag + " " + text);
            return true;
        };
        return CExpectedNodes(CAlarmTexts("node1", "Control room A"), sink, names, "node1", m_t0);
    }

    const Clock::time_point m_t0 = Clock::now();
    std::vector<std::string> m_alarms;
};

TEST_F(ExpectedNodesTest, ANodeNeverHeardIsAlarmedAMinuteAfterTheStart) {
    CExpectedNodes nodes = make({"node1", "node2"});
    // The limit is inclusive: 59 s of silence raises nothing, 60 s raises, and the further cycle
    // at 61 s must not add a second line.
    nodes.onCycle(m_t0 + seconds(59));
    EXPECT_TRUE(m_alarms.empty());
    nodes.onCycle(m_t0 + seconds(60));
    nodes.onCycle(m_t0 + seconds(61));
    EXPECT_EQ(m_alarms,
              std::vector<std::string>{
                  "raise node1_nodeMissing_node2 同步节点缺失 node1(Control room A)node2"});
}

TEST_F(ExpectedNodesTest, ANodeHeardEveryCycleIsNeverAlarmed) {
    CExpectedNodes nodes = make({"node2", "node3"});
    // Runs to three times the limit, so an alarm counted from the start instead of from the last
    // heard time would show up.
    for (int s = 1; s <= 180; ++s) {
        nodes.heard("node2", m_t0 + seconds(s));
        nodes.heard("node3", m_t0 + seconds(s));
        nodes.onCycle(m_t0 + seconds(s));
    }
    EXPECT_TRUE(m_alarms.empty());
}

TEST_F(ExpectedNodesTest, ASilentNodeIsClearedOnceWhenHeardAgain) {
    CExpectedNodes nodes = make({"node2"});
    nodes.heard("node2", m_t0 + seconds(10));
    // Silence counts from the last time heard: 10 + 60 = 70, so at 69 the node has been silent for
    // 59 s.
    nodes.onCycle(m_t0 + seconds(69));
    EXPECT_TRUE(m_alarms.empty());
    nodes.onCycle(m_t0 + seconds(70));
    nodes.heard("node2", m_t0 + seconds(80));
    nodes.heard("node2", m_t0 + seconds(81));
    nodes.onCycle(m_t0 + seconds(81));
    EXPECT_EQ(m_alarms,
              (std::vector<std::string>{
                  "raise node1_nodeMissing_node2 同步节点缺失 node1(Control room A)node2",
                  "clear node1_nodeMissing_node2 同步节点缺失 node1(Control room A)node2"}));
}

TEST_F(ExpectedNodesTest, OwnAndUnlistedNamesAreNotWatched) {
    CExpectedNodes nodes = make({"node1"});
    nodes.heard("node9", m_t0 + seconds(1));
    // Ten times the limit, with just the node's own name listed.
    nodes.onCycle(m_t0 + seconds(600));
    EXPECT_TRUE(m_alarms.empty());
}

TEST_F(ExpectedNodesTest, AnOrderlyStopClearsWhatIsRaised) {
    CExpectedNodes nodes = make({"node2", "node3"});
    // At 60 node3 has been silent for 30 s only, so node2 alone is raised and the two lines
    // expected are its raise and one clear.
    nodes.heard("node3", m_t0 + seconds(30));
    nodes.onCycle(m_t0 + seconds(60));
    nodes.clearRaised();
    nodes.clearRaised();
    ASSERT_EQ(m_alarms.size(), 2u);
    EXPECT_EQ(m_alarms[1].rfind("clear node1_nodeMissing_node2 ", 0), 0u) << m_alarms[1];
}

TEST_F(ExpectedNodesTest, ALongNameIsCutToTheAlarmLimit) {
    const std::string longName(2000, 'n');
    CExpectedNodes nodes = make({longName});
    nodes.onCycle(m_t0 + seconds(60));
    ASSERT_EQ(m_alarms.size(), 1u);
    const std::string text =
        m_alarms[0].substr(("raise node1_nodeMissing_" + longName + " ").size());
    EXPECT_EQ(text.size(), kMaxAlarmTextBytes);
}

}  // namespace
