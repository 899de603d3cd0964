// The guard across processes: the helper executable holds or asks for a key of the
// same install root.
#include "platform/SingleProcInstance.h"

#include "ChildProcess.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using platformtests::ChildProcess;
using std::chrono::milliseconds;

// An upper limit for a helper to start and print its line; a helper that answers sooner is not
// held up.
const milliseconds kLineTimeout(10000);
const char* const kKey = "vantrel-a BASE";

class SingleProcInstanceTest : public ::testing::Test {
protected:
    // Starts the helper with this fixture's root and the shared key. The mode selects whether it
    // reports a held key at once or waits for it.
    std::unique_ptr<ChildProcess> helper(const char* mode) {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{PLATFORM_TEST_HELPER, m_root.path(), mode, kKey});
    }

    // A timeout is recorded as a failure but does not stop the test; the caller's comparison with
    // the expected word then fails too.
    static std::string nextLine(ChildProcess& child) {
        std::string line;
        EXPECT_TRUE(child.readLine(line, kLineTimeout));
        return line;
    }

    testutils::TempRoot m_root;
};

TEST_F(SingleProcInstanceTest, KeyHeldByAnotherProcessUntilItDies) {
    auto holder = helper("instance");
    ASSERT_EQ("acquired", nextLine(*holder));
    EXPECT_TRUE(qor_public::CSingleProcInstance::hasInstanceRunning(kKey, false));

    holder->stop();
    // A false answer also makes this process the holder, which is why the second helper below is
    // told "running".
    EXPECT_FALSE(qor_public::CSingleProcInstance::hasInstanceRunning(kKey, false))
        << "the key of a dead process is free";

    auto second = helper("instance");
    EXPECT_EQ("running", nextLine(*second)) << "this process holds the key now";
}

TEST_F(SingleProcInstanceTest, WaitingCallerGetsTheKeyWhenTheHolderEnds) {
    auto holder = helper("instance");
    ASSERT_EQ("acquired", nextLine(*holder));
    auto waiter = helper("instance-wait");
    ASSERT_EQ("waiting", nextLine(*waiter));

    std::string line;
    // Silence for 300 ms stands for still waiting. The holder is stopped only afterwards, so the
    // later "acquired" can be put down to its end.
    EXPECT_FALSE(waiter->readLine(line, milliseconds(300))) << "got the key while it was held";
    holder->stop();
    EXPECT_EQ("acquired", nextLine(*waiter));
}

TEST_F(SingleProcInstanceTest, KeysAreIndependent) {
    auto holder = helper("instance");
    ASSERT_EQ("acquired", nextLine(*holder));
    // The two keys differ only in their last word, so the whole string has to count.
    EXPECT_FALSE(qor_public::CSingleProcInstance::hasInstanceRunning("vantrel-a OTHER", false));
}

}  // namespace
