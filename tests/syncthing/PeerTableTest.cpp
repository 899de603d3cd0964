// The peer table on its own: lifetimes, removals due, changes worth a push, the peer
// limit and its log, and which side of a pair dials the other.
#include "syncthing/peers/PeerTable.h"
#include "tests/testutils/LogCapture.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = CPeerTable::Clock;
using std::chrono::seconds;

// Above every peer id here but one, so this node dials them.
const std::string kOwnId = "ZZZZZZZ";
const std::string A = "AAAAAAA";
const std::string B = "BBBBBBB";
const std::string C = "CCCCCCC";

SPeerAnnouncement announcement(const std::string& id, std::vector<std::string> addresses = {},
                               const std::string& node = "") {
    return SPeerAnnouncement{id, std::move(addresses), node, ""};
}

SPeerAnnouncement startedAt(const std::string& id, const std::string& started) {
    SPeerAnnouncement one = announcement(id, {"tcp://10.99.0.2:22000"});
    one.started = started;
    return one;
}

std::set<std::string> ids(const CPeerTable& table) {
    std::set<std::string> in;
    for (const auto& peer : table.lastHeard()) in.insert(peer.first);
    return in;
}

// Whole cycles from a broadcast to the first cycle at which its peer is over the limit.
const int kSilentCycles = 6;

class PeerTableTest : public ::testing::Test {
protected:
    // One receive step: the announcements heard, then the count-down.
    bool cycle(const std::vector<SPeerAnnouncement>& heard = {}) {
        m_table.startTake();
        m_table.advance(m_now);
        bool changed = false;
        for (const SPeerAnnouncement& one : heard) changed |= m_table.take(one, kOwnId, m_now);
        std::vector<std::string> expired;
        changed |= m_table.expireSilent(m_now, expired);
        m_expired.insert(m_expired.end(), expired.begin(), expired.end());
        m_now += seconds(1);
        return changed;
    }

    testutils::LogCapture m_log;
    CPeerTable m_table{5};
    Clock::time_point m_now = Clock::now();
    std::vector<std::string> m_expired;
};

TEST_F(PeerTableTest, APeerSilentForItsLifetimeIsRemovedOnceAndItsDeleteIsDue) {
    EXPECT_TRUE(cycle({announcement(A)}));
    EXPECT_EQ(ids(m_table), std::set<std::string>{A});
    for (int silent = 1; silent < kSilentCycles; ++silent) EXPECT_FALSE(cycle());
    EXPECT_TRUE(m_expired.empty());

    EXPECT_FALSE(cycle()) << "the removal waits a cycle for peers that stopped with A";
    EXPECT_TRUE(m_table.lastHeard().empty());
    EXPECT_TRUE(m_table.announcements().empty());
    EXPECT_EQ(m_expired, std::vector<std::string>{A});
    EXPECT_FALSE(m_table.removalDue());
    EXPECT_TRUE(cycle());
    ASSERT_TRUE(m_table.removalDue());
    EXPECT_EQ(m_table.nextRemoval(), A);
    m_table.removalDone();
    EXPECT_FALSE(m_table.removalDue());
    EXPECT_EQ(m_log.messages(log4cplus::INFO_LOG_LEVEL),
              (std::vector<std::string>{"device id:[" + A + "] added!",
                                        "device id:[" + A + "] removed!"}));
}

// The expiry runs on this node's whole seconds, the broadcasts arrive on the peer's.
// Whatever the phase between them, a peer whose broadcasts stop for five seconds (a
// link down for 3 s, and the bus's failover after it) stays; one silent for seven
// seconds leaves once.
TEST_F(PeerTableTest, TheExpiryNeverRacesTheBroadcastsWhateverTheirPhase) {
    using std::chrono::milliseconds;
    struct Case {
        milliseconds phase;  // of the peer's broadcasts after this node's cycles
        seconds gap;         // between two broadcasts heard
        std::size_t removals;
    };
    std::vector<Case> cases;
    for (const int phase : {0, 1, 5, 250, 500, 999}) {
        cases.push_back({milliseconds(phase), seconds(5), 0});
        cases.push_back({milliseconds(phase), seconds(7), 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("phase " + std::to_string(c.phase.count()) + " ms, gap " +
                     std::to_string(c.gap.count()) + " s");
        CPeerTable table{5};
        const Clock::time_point start = Clock::now();
        std::deque<Clock::time_point> broadcasts;
        for (Clock::time_point at = start + c.phase; at < start + seconds(20); at += seconds(1)) {
            if (at == start + c.phase + seconds(3)) at += c.gap - seconds(1);
            broadcasts.push_back(at);
        }
        std::vector<std::string> expired;
        for (Clock::time_point cycle = start; cycle < start + seconds(20); cycle += seconds(1)) {
            for (; !broadcasts.empty() && broadcasts.front() <= cycle; broadcasts.pop_front())
                table.take(announcement(A), kOwnId, broadcasts.front());
            table.expireSilent(cycle, expired);
        }
        EXPECT_EQ(expired.size(), c.removals);
    }
}

// Peers that stopped together but fell silent in different cycles: one push for all.
// While peers keep falling silent, the removals wait two cycles at most.
TEST_F(PeerTableTest, RemovalsOfPeersFallingSilentTogetherAreDueOnce) {
    const std::vector<std::vector<SPeerAnnouncement>> heard{
        {announcement(A)}, {announcement(B)}, {announcement(C)}, {}, {}, {}, {}, {}, {}};
    std::vector<bool> due;
    for (const auto& announcements : heard)
        due.push_back(cycle(announcements) && m_expired.size() > 0);
    // A, B and C are over the limit in cycles 6, 7 and 8: held twice, then due with C's.
    EXPECT_EQ(due,
              (std::vector<bool>{false, false, false, false, false, false, false, false, true}));
    EXPECT_EQ(m_table.pendingRemovals(), (std::deque<std::string>{A, B, C}));
}

// The peer is back before Syncthing was told to forget it: nothing is deleted.
TEST_F(PeerTableTest, APeerHeardAgainBeforeItsDeleteIsNoLongerRemoved) {
    cycle({announcement(A), announcement(B)});
    for (int silent = 1; silent <= kSilentCycles; ++silent) cycle();
    ASSERT_EQ(m_table.pendingRemovals(), (std::deque<std::string>{A, B}));

    EXPECT_TRUE(cycle({announcement(B)}));
    EXPECT_EQ(m_table.pendingRemovals(), std::deque<std::string>{A});
    EXPECT_EQ(ids(m_table), std::set<std::string>{B});
}

TEST_F(PeerTableTest, OnlyANewPeerOrOtherAddressesOrAnotherNameAreAChange) {
    struct Step {
        SPeerAnnouncement heard;
        bool changed;
    };
    const std::vector<Step> steps{
        {announcement(A, {"tcp://10.99.0.2:22000"}, "node2"), true},
        {announcement(A, {"tcp://10.99.0.2:22000"}, "node2"), false},
        {announcement(A, {"tcp://10.99.0.2:22001"}, "node2"), true},
        {announcement(A, {"tcp://10.99.0.2:22001"}, "node2b"), true},
        {announcement(A), true},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(cycle({step.heard}), step.changed) << step.heard.nodeName;
        EXPECT_EQ(m_table.announcements().at(A).addresses, step.heard.addresses);
    }
    EXPECT_EQ(m_table.names(), (PeerNames{{A, ""}}));
}

// Every broadcast of a peer added in this cycle logs the addition, none after it.
TEST_F(PeerTableTest, TheAdditionIsLoggedOnlyInTheCycleThatAddedThePeer) {
    cycle({announcement(A, {}, "node2"), announcement(A, {}, "node2")});
    cycle({announcement(A, {}, "node2")});
    EXPECT_EQ(m_log.messages(log4cplus::INFO_LOG_LEVEL),
              std::vector<std::string>(2, "device id:[" + A + "] added!"));
}

TEST_F(PeerTableTest, PeersBeyondTheLimitAreCountedAndLoggedOnceAMinute) {
    const auto peer = [](int n) { return announcement("P" + std::to_string(n)); };
    const std::vector<SPeerAnnouncement> six{peer(1), peer(2), peer(3), peer(4), peer(5), peer(6)};
    cycle({peer(1), peer(2), peer(3), peer(4), peer(5), peer(6), peer(7)});
    EXPECT_EQ(m_table.lastHeard().size(), 5u);
    EXPECT_EQ(m_table.ignoredIds(), 2u);

    for (int s = 0; s < 58; ++s) cycle(six);
    EXPECT_EQ(m_log.messages(log4cplus::WARN_LOG_LEVEL),
              std::vector<std::string>{
                  "peer limit of 5 reached: 1 announcements of further device ids ignored"});
    cycle(six);
    cycle(six);
    EXPECT_EQ(m_log.messages(log4cplus::WARN_LOG_LEVEL).back(),
              "peer limit of 5 reached: 62 announcements of further device ids ignored");
    EXPECT_EQ(m_log.messages(log4cplus::WARN_LOG_LEVEL).size(), 2u);
}

// Both sides of a pair add each other at once. This node dials a lower peer shortly
// after (by the next cycle) and a higher one only after its wait; a peer that left and
// came back waits again.
TEST_F(PeerTableTest, EveryPeerIsAddedAtOnceAndDialledWhenTheOrderSays) {
    using Reach = CDialOrder::Reach;
    const std::string higher = "ZZZZZZZZ";
    EXPECT_TRUE(cycle({announcement(A), announcement(higher)}));
    EXPECT_EQ(ids(m_table), (std::set<std::string>{A, higher}));
    EXPECT_EQ(m_table.reach(A), Reach::None);
    EXPECT_EQ(m_table.reach(higher), Reach::None);

    cycle({announcement(A), announcement(higher)});
    EXPECT_EQ(m_table.reach(A), Reach::FirstAddress);
    EXPECT_EQ(m_table.reach(higher), Reach::None);

    for (int silent = 0; silent < kSilentCycles; ++silent) cycle({announcement(higher)});
    ASSERT_EQ(m_expired, std::vector<std::string>{A});
    EXPECT_EQ(m_table.reach(higher), Reach::None) << "the higher side dials";
    cycle({announcement(A)});
    EXPECT_EQ(m_table.reach(A), Reach::None) << "back after its removal: it waits again";
}

// A peer whose Syncthing started again lost this node from its configuration: the
// pair is dialled as a new one (and answered at once), and the change is pushed. An
// unknown start (an older peer, or one not yet known) is never taken for a restart.
TEST_F(PeerTableTest, APeerThatRestartedItsSyncthingIsDialledAsANewPeer) {
    using Reach = CDialOrder::Reach;
    struct Step {
        SPeerAnnouncement heard;
        bool changed;
        bool newPair;
        Reach reach;
    };
    const std::vector<Step> steps{
        {startedAt(A, "t1"), true, true, Reach::None},
        {startedAt(A, "t1"), false, false, Reach::FirstAddress},
        {startedAt(A, "t2"), true, true, Reach::None},
        {startedAt(A, "t2"), false, false, Reach::FirstAddress},
        {startedAt(A, ""), false, false, Reach::FirstAddress},
        {startedAt(A, "t3"), false, false, Reach::FirstAddress},
    };
    for (std::size_t n = 0; n < steps.size(); ++n) {
        SCOPED_TRACE("step " + std::to_string(n));
        EXPECT_EQ(cycle({steps[n].heard}), steps[n].changed);
        EXPECT_EQ(m_table.takeNewPairs(), steps[n].newPair);
        EXPECT_EQ(m_table.reach(A), steps[n].reach);
    }
    EXPECT_EQ(m_log.count("device id:[" + A + "] restarted its syncthing: dialled as a new peer"),
              1);
}

}  // namespace
