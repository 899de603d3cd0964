// Of a new pair, the higher device id dials first: the lower side adds it once its
// Syncthing refused that dial, or after a few cycles.
#include "syncthing/DialOrder.h"

#include <gtest/gtest.h>

namespace {

const std::string kOwn = "M";
const std::string kLower = "C";
const std::string kHigher = "X";

class DialOrderTest : public ::testing::Test {
protected:
    DialOrderTest() : m_order(3) { m_order.startCycle(); }
    CDialOrder m_order;
};

TEST_F(DialOrderTest, ALowerPeerIsAddedAtItsFirstBroadcast) {
    EXPECT_TRUE(m_order.mayAdd(kOwn, kLower));
    EXPECT_EQ(m_order.waiting(), 0u);
}

TEST_F(DialOrderTest, AHigherPeerIsAddedOnceItsDialWasRefused) {
    EXPECT_FALSE(m_order.mayAdd(kOwn, kHigher));
    m_order.startCycle();
    EXPECT_FALSE(m_order.mayAdd(kOwn, kHigher));
    m_order.setRefused({kHigher});
    EXPECT_TRUE(m_order.mayAdd(kOwn, kHigher));
}

TEST_F(DialOrderTest, AHigherPeerWhoseDialNeverComesIsAddedInItsFourthCycle) {
    EXPECT_FALSE(m_order.mayAdd(kOwn, kHigher));
    for (int cycle = 1; cycle < 3; ++cycle) {
        m_order.startCycle();
        EXPECT_FALSE(m_order.mayAdd(kOwn, kHigher)) << "cycle " << cycle;
    }
    m_order.startCycle();
    EXPECT_TRUE(m_order.mayAdd(kOwn, kHigher));
}

TEST_F(DialOrderTest, AHigherPeerSilentForFiveCyclesWaitsAgain) {
    EXPECT_FALSE(m_order.mayAdd(kOwn, kHigher));
    for (int cycle = 0; cycle < 6; ++cycle) m_order.startCycle();
    EXPECT_EQ(m_order.waiting(), 0u);
    EXPECT_FALSE(m_order.mayAdd(kOwn, kHigher));
}

TEST_F(DialOrderTest, AForgottenPeerWaitsAgainWhenItComesBack) {
    EXPECT_FALSE(m_order.mayAdd(kOwn, kHigher));
    m_order.forget(kHigher);
    m_order.startCycle();
    EXPECT_FALSE(m_order.mayAdd(kOwn, kHigher));
}

// A flood of new ids cannot grow the waiting list beyond its bound.
TEST_F(DialOrderTest, NoMoreWaitThanTheBoundAllows) {
    for (const char* peer : {"N", "O", "P", "Q", "R"}) EXPECT_FALSE(m_order.mayAdd(kOwn, peer));
    EXPECT_EQ(m_order.waiting(), 3u);
    for (int cycle = 0; cycle < 3; ++cycle) m_order.startCycle();
    EXPECT_TRUE(m_order.mayAdd(kOwn, "N"));
    EXPECT_FALSE(m_order.mayAdd(kOwn, "R")) << "not recorded while the list was full";
}

}  // namespace
