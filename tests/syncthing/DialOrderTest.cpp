// Of a pair, the side with the higher device id dials the other 300 ms after it added
// it (or once its last first dial is done), at first only to its first address; the
// lower side dials only a peer that never dialled it. Moving the clock past a change
// asks for a push of the peer's addresses: at once for a dial, which carries the
// widenings due by then; other widenings go together, at most every five seconds.
#include "MngThreadTestSupport.h"
#include "syncthing/peers/DialOrder.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using Reach = CDialOrder::Reach;
using Clock = CDialOrder::Clock;
using std::chrono::milliseconds;

const std::string kOwn = "M";
const std::string kLower = "C";
const std::string kHigher = "X";

const Reach N = Reach::None;
const Reach F = Reach::FirstAddress;
const Reach A = Reach::AllAddresses;
using Change = CDialOrder::Change;

struct Step {
    int afterMs;    // since the addition
    Reach reach;    // the peer's reach then
    Change change;  // what moving the clock there changed
};

struct ScheduleCase {
    const char* name;
    std::string peer;
    std::vector<Step> steps;
};

class DialOrderScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(DialOrderScheduleTest, ReachChangesWhenItsWaitsEnd) {
    const ScheduleCase& c = GetParam();
    const Clock::time_point added = Clock::now();
    CDialOrder order;
    order.advance(added);
    order.added(kOwn, c.peer);
    EXPECT_EQ(order.reach(c.peer), Reach::None);
    for (const Step& step : c.steps) {
        SCOPED_TRACE(std::to_string(step.afterMs) + " ms");
        EXPECT_EQ(order.advance(added + milliseconds(step.afterMs)), step.change);
        EXPECT_EQ(order.reach(c.peer), step.reach);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DialOrderScheduleTest,
                         ::testing::Values(ScheduleCase{"ALowerPeerFirstAtOneAddressThenAtAll",
                                                        kLower,
                                                        {{299, N, Change::None},
                                                         {300, F, Change::Dial},
                                                         {3300, F, Change::None},
                                                         {5299, F, Change::None},
                                                         {5300, A, Change::Widened},
                                                         {9000, A, Change::None}}},
                                           ScheduleCase{"ALowerPeerReachedInOneLongStep",
                                                        kLower,
                                                        {{5000, F, Change::Dial},
                                                         {9999, F, Change::None},
                                                         {10000, A, Change::Widened}}},
                                           ScheduleCase{
                                               "AHigherPeerOnlyOnceItHadTimeToDialThisNode",
                                               kHigher,
                                               {{300, N, Change::None},
                                                {44999, N, Change::None},
                                                {45000, A, Change::Widened},
                                                {90000, A, Change::None}}}),
                         syncthing_test::CaseName());

// A connected peer gets its other addresses with the next batch (Syncthing redials
// them when the connection's network is cut), and then nothing more is pushed. On the
// lower side, that is once Syncthing's redial interval has passed.
TEST(DialOrderTest, AConnectedPeerWidensWithTheNextBatchOnce) {
    const Clock::time_point start = Clock::now();
    CDialOrder order;
    order.advance(start);
    order.added(kOwn, kLower);
    order.added(kOwn, kHigher);
    ASSERT_EQ(order.advance(start + milliseconds(300)), Change::Dial);
    order.connected(kLower);
    order.connected(kHigher);
    EXPECT_EQ(order.advance(start + milliseconds(5299)), Change::None);
    EXPECT_EQ(order.reach(kLower), Reach::FirstAddress);
    EXPECT_EQ(order.advance(start + milliseconds(5300)), Change::Widened);
    EXPECT_EQ(order.reach(kLower), Reach::AllAddresses);
    EXPECT_EQ(order.reach(kHigher), Reach::None);
    EXPECT_EQ(order.advance(start + milliseconds(10299)), Change::None);
    EXPECT_EQ(order.advance(start + milliseconds(10300)), Change::Widened);
    EXPECT_EQ(order.reach(kHigher), Reach::AllAddresses);
    for (int second = 11; second <= 60; ++second) {
        EXPECT_EQ(order.advance(start + std::chrono::seconds(second)), Change::None) << second;
    }
}

// A long queue whose dials keep connecting runs to its end: every peer gets its own
// first dial, one at a time, none all its addresses without one.
TEST(DialOrderTest, AQueueThatKeepsConnectingDialsEveryPeerInTurn) {
    const Clock::time_point start = Clock::now();
    CDialOrder order;
    order.advance(start);
    for (int n = 0; n < 30; ++n) order.added(kOwn, "A" + std::to_string(100 + n));
    int dials = 0;
    std::set<std::string> dialled;
    std::string latest;
    for (milliseconds at{0}; at <= milliseconds(60000); at += milliseconds(100)) {
        if (order.advance(start + at) == Change::Dial) {
            ++dials;
            for (int n = 0; n < 30; ++n) {
                const std::string peer = "A" + std::to_string(100 + n);
                if (order.reach(peer) == Reach::FirstAddress && dialled.insert(peer).second)
                    latest = peer;
            }
        }
        if (at.count() % 1500 == 0 && !latest.empty()) order.connected(latest);
    }
    EXPECT_EQ(dials, 30);
}

// A thousand peers heard at once that never answer: a bounded number of pushes, the
// last well within a minute, and every peer reachable at all its addresses by then.
TEST(DialOrderTest, AThousandPeersThatNeverAnswerSettleWithinAMinute) {
    const Clock::time_point start = Clock::now();
    CDialOrder order;
    order.advance(start);
    std::vector<std::string> peers;
    for (int n = 0; n < 1000; ++n) {
        peers.push_back(syncthing_test::makeDeviceId(n));
        order.added(kOwn, peers.back());
    }
    int pushes = 0;
    milliseconds lastPush{0};
    for (milliseconds at{0}; at <= milliseconds(120000); at += milliseconds(50)) {
        if (order.advance(start + at) == Change::None) continue;
        ++pushes;
        lastPush = at;
    }
    EXPECT_LE(pushes, 15);
    EXPECT_LE(lastPush, milliseconds(50000));
    for (const std::string& peer : peers) EXPECT_EQ(order.reach(peer), Reach::AllAddresses);
}

TEST(DialOrderTest, APeerAddedAgainWaitsAgainAndAForgottenOneAsksForNothing) {
    const Clock::time_point start = Clock::now();
    CDialOrder order;
    order.advance(start);
    order.added(kOwn, kLower);
    order.advance(start + milliseconds(500));
    ASSERT_EQ(order.reach(kLower), Reach::FirstAddress);
    order.forget(kLower);
    EXPECT_EQ(order.reach(kLower), Reach::AllAddresses) << "not in the order: not held back";
    order.added(kOwn, kLower);
    EXPECT_EQ(order.reach(kLower), Reach::None);

    order.added(kOwn, kHigher);
    order.forget(kHigher);
    order.forget(kLower);
    for (int second = 1; second <= 8; ++second) {
        EXPECT_EQ(order.advance(start + std::chrono::seconds(second)), Change::None) << second;
    }
}

// At each comeback of a peer (added again while known, or soon after it was forgotten)
// its addresses change spelling; a new peer, or one forgotten long ago, has the plain one.
TEST(DialOrderTest, APeerBackChangesTheSpellingOfItsAddresses) {
    enum class Event { Added, Forgotten };
    struct Moment {
        int atS;
        Event event;
        bool familyScheme;  // after it
    };
    const std::vector<Moment> steps{
        {0, Event::Added, false},      {10, Event::Added, true},
        {20, Event::Added, false},     {30, Event::Forgotten, false},
        {36, Event::Added, true},      {40, Event::Forgotten, false},
        {41, Event::Added, false},     {50, Event::Forgotten, false},
        {171, Event::Added, false},
    };
    const Clock::time_point start = Clock::now();
    CDialOrder order;
    for (const Moment& step : steps) {
        SCOPED_TRACE(std::to_string(step.atS) + " s");
        order.advance(start + std::chrono::seconds(step.atS));
        if (step.event == Event::Added) order.added(kOwn, kLower);
        if (step.event == Event::Forgotten) order.forget(kLower);
        EXPECT_EQ(order.familyScheme(kLower), step.familyScheme);
    }
    order.added(kOwn, kHigher);
    EXPECT_FALSE(order.familyScheme(kHigher)) << "a new peer";
}

// A node's first dials go one at a time, the longest-waiting peer first: the next one
// starts when Syncthing reports the last one connected, or once it has gone two
// seconds without.
TEST(DialOrderTest, OneFirstDialAtATime) {
    const Clock::time_point start = Clock::now();
    CDialOrder order;
    order.advance(start);
    order.added(kOwn, "A");
    order.added(kOwn, kLower);
    ASSERT_EQ(order.advance(start + milliseconds(300)), Change::Dial);
    EXPECT_EQ(order.reach("A"), Reach::FirstAddress);
    EXPECT_TRUE(order.dialUnderWay(start + milliseconds(300)));
    EXPECT_EQ(order.advance(start + milliseconds(900)), Change::None);
    EXPECT_EQ(order.reach(kLower), Reach::None);

    order.connected("A");
    EXPECT_FALSE(order.dialUnderWay(start + milliseconds(900)));
    ASSERT_EQ(order.advance(start + milliseconds(950)), Change::Dial);
    EXPECT_EQ(order.reach(kLower), Reach::FirstAddress);

    order.added(kOwn, "B");  // due at 1250 ms, behind the unanswered dial
    EXPECT_EQ(order.advance(start + milliseconds(2949)), Change::None);
    EXPECT_TRUE(order.dialUnderWay(start + milliseconds(2949)));
    EXPECT_EQ(order.reach("B"), Reach::None);
    EXPECT_EQ(order.advance(start + milliseconds(2950)), Change::Dial);
    EXPECT_EQ(order.reach("B"), Reach::FirstAddress);
    EXPECT_EQ(order.reach(kLower), Reach::FirstAddress) << "still dialled by Syncthing";
}

// A clock read late must not move the order back, nor ask again for a change made.
TEST(DialOrderTest, AnEarlierTimeChangesNothing) {
    const Clock::time_point start = Clock::now();
    CDialOrder order;
    order.advance(start);
    order.added(kOwn, kLower);
    ASSERT_EQ(order.advance(start + milliseconds(400)), Change::Dial);
    EXPECT_EQ(order.advance(start + milliseconds(100)), Change::None);
    EXPECT_EQ(order.reach(kLower), Reach::FirstAddress);
    EXPECT_EQ(order.advance(start + milliseconds(400)), Change::None);
}

}  // namespace
