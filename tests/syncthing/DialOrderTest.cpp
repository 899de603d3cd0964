// Of a pair, the side with the higher device id dials the other 300 ms after it added
// it, at first only to its first address; the lower side dials only once Syncthing's
// redial interval has passed. Moving the clock past a change asks for a push of the
// peer's addresses.
#include "MngThreadTestSupport.h"
#include "syncthing/DialOrder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Reach = CDialOrder::Reach;
using Clock = CDialOrder::Clock;
using std::chrono::milliseconds;

const std::string kOwn = "M";
const std::string kLower = "C";
const std::string kHigher = "X";

struct ScheduleCase {
    const char* name;
    std::string peer;
    // Milliseconds after the addition, and the peer's reach then.
    std::vector<std::pair<int, Reach>> reachAt;
};

class DialOrderScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(DialOrderScheduleTest, ReachChangesWhenItsWaitsEnd) {
    const ScheduleCase& c = GetParam();
    const Clock::time_point added = Clock::now();
    CDialOrder order;
    order.advance(added);
    order.added(kOwn, c.peer);
    Reach before = order.reach(c.peer);
    EXPECT_EQ(before, Reach::None);
    for (const auto& step : c.reachAt) {
        SCOPED_TRACE(std::to_string(step.first) + " ms");
        EXPECT_EQ(order.advance(added + milliseconds(step.first)), step.second != before);
        EXPECT_EQ(order.reach(c.peer), step.second);
        before = step.second;
    }
}

const Reach N = Reach::None;
const Reach F = Reach::FirstAddress;
const Reach A = Reach::AllAddresses;

INSTANTIATE_TEST_SUITE_P(Cases, DialOrderScheduleTest,
                         ::testing::Values(
                             ScheduleCase{
                                 "ALowerPeerFirstAtOneAddressThenAtAll",
                                 kLower,
                                 {{299, N}, {300, F}, {1000, F}, {3299, F}, {3300, A}, {9000, A}}},
                             ScheduleCase{"ALowerPeerReachedInOneLongStep", kLower, {{5000, A}}},
                             ScheduleCase{"AHigherPeerAfterTheRedialInterval",
                                          kHigher,
                                          {{300, N}, {5999, N}, {6000, A}, {9000, A}}}),
                         syncthing_test::CaseName());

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
        EXPECT_FALSE(order.advance(start + std::chrono::seconds(second))) << second;
    }
}

// A clock read late must not move the order back, nor ask again for a change made.
TEST(DialOrderTest, AnEarlierTimeChangesNothing) {
    const Clock::time_point start = Clock::now();
    CDialOrder order;
    order.advance(start);
    order.added(kOwn, kLower);
    ASSERT_TRUE(order.advance(start + milliseconds(400)));
    EXPECT_FALSE(order.advance(start + milliseconds(100)));
    EXPECT_EQ(order.reach(kLower), Reach::FirstAddress);
    EXPECT_FALSE(order.advance(start + milliseconds(400)));
}

}  // namespace
