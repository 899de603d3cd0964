// Of a pair, the side with the higher device id dials the other from the cycle after it
// added it, at first only to its first address; the lower side dials only once
// Syncthing's redial interval has passed. Each cycle a reach changes in asks for a push
// of the peer's addresses.
#include "MngThreadTestSupport.h"
#include "syncthing/DialOrder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Reach = CDialOrder::Reach;

const std::string kOwn = "M";
const std::string kLower = "C";
const std::string kHigher = "X";

struct ScheduleCase {
    const char* name;
    std::string peer;
    // The peer's reach in the cycle it was added in and in each cycle after it.
    std::vector<Reach> reachByCycle;
};

class DialOrderScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(DialOrderScheduleTest, ReachChangesInTheCyclesItsWaitsEnd) {
    const ScheduleCase& c = GetParam();
    CDialOrder order;
    order.startCycle();
    order.added(kOwn, c.peer);
    EXPECT_EQ(order.reach(c.peer), c.reachByCycle.front());
    for (std::size_t cycle = 1; cycle < c.reachByCycle.size(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        EXPECT_EQ(order.startCycle(), c.reachByCycle[cycle] != c.reachByCycle[cycle - 1]);
        EXPECT_EQ(order.reach(c.peer), c.reachByCycle[cycle]);
    }
}

const Reach N = Reach::None;
const Reach F = Reach::FirstAddress;
const Reach A = Reach::AllAddresses;

INSTANTIATE_TEST_SUITE_P(
    Cases, DialOrderScheduleTest,
    ::testing::Values(
        ScheduleCase{"ALowerPeerFirstAtOneAddressThenAtAll", kLower, {N, F, F, F, A, A}},
        ScheduleCase{"AHigherPeerAfterTheRedialInterval", kHigher, {N, N, N, N, N, N, A, A}}),
    syncthing_test::CaseName());

TEST(DialOrderTest, APeerAddedAgainWaitsAgainAndAForgottenOneAsksForNothing) {
    CDialOrder order;
    order.added(kOwn, kLower);
    order.startCycle();
    ASSERT_EQ(order.reach(kLower), Reach::FirstAddress);
    order.forget(kLower);
    EXPECT_EQ(order.reach(kLower), Reach::AllAddresses) << "not in the order: not held back";
    order.added(kOwn, kLower);
    EXPECT_EQ(order.reach(kLower), Reach::None);

    order.added(kOwn, kHigher);
    order.forget(kHigher);
    order.forget(kLower);
    for (int cycle = 1; cycle <= 8; ++cycle) EXPECT_FALSE(order.startCycle()) << cycle;
}

}  // namespace
