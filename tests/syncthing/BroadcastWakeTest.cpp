// Between cycles the manager sleeps through broadcasts that repeat what the peer table
// already holds, and wakes for news: a new peer, a peer that announces something new,
// a peer back after it was dropped. Repeats are taken all the same, when the wait ends.
#include "syncthing/peers/PeerDiscovery.h"

#include "tests/fakes/FakePlatform.h"
#include "tests/testutils/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const int kAppId = 1;
const std::string kOwnId = "ZZZZZZZ-ZZZZZZZ-ZZZZZZZ-ZZZZZZZ-ZZZZZZZ-ZZZZZZZ-ZZZZZZZ-ZZZZZZZ";
const std::string kPeerId = "AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA-AAAAAAA";
const milliseconds kWait{400};
// A wait that news ended, with room for a loaded machine.
const milliseconds kWokenWithin{250};

std::string broadcastOf(const std::string& id, const std::string& address) {
    return "{\"DEVICE_ID\":\"" + id + "\",\"ADDRESSES\":[\"" + address + "\"],\"NODE\":\"n\"}";
}

const std::string kFirst = broadcastOf(kPeerId, "tcp://10.99.0.2:22000");
const std::string kMoved = broadcastOf(kPeerId, "tcp://10.99.0.3:22000");

class BroadcastWakeTest : public ::testing::Test {
protected:
    BroadcastWakeTest() {
        fakes::reset();
        EXPECT_TRUE(m_discovery.subscribe());
        SPeerAnnouncement own;
        own.deviceId = kOwnId;
        m_discovery.announce(own);
    }

    // How long a wait lasted in which `payload` arrived, and whether it changed the table.
    milliseconds waitHearing(const std::string& payload, bool& changed) {
        fakes::deliver(kAppId, qor_net::CH_WEB_FILE_SYNCTHING_BROADCAST, payload);
        const Clock::time_point started = Clock::now();
        changed = m_discovery.awaitAnnouncement(kWait);
        return std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    }

    void expirePeer() {
        m_ahead += CPeerTable::kSilenceLimit + milliseconds(1);
        std::vector<std::string> expired;
        m_discovery.expireSilent(expired);
        ASSERT_EQ(expired, std::vector<std::string>{kPeerId});
    }

    testutils::LogCapture m_log;
    Clock::duration m_ahead{};  // of the discovery's clock
    CPeerDiscovery m_discovery{kAppId, 5, [this] { return Clock::now() + m_ahead; }};
};

TEST_F(BroadcastWakeTest, NewsEndsTheWaitARepeatIsTakenWhenItEnds) {
    bool changed = false;
    EXPECT_LT(waitHearing(kFirst, changed), kWokenWithin) << "a new peer is news";
    EXPECT_TRUE(changed);
    const Clock::time_point heardNew = m_discovery.peers().lastHeard().at(kPeerId);

    EXPECT_GE(waitHearing(kFirst, changed), kWait) << "a repeat is not news";
    EXPECT_FALSE(changed);
    EXPECT_GT(m_discovery.peers().lastHeard().at(kPeerId), heardNew)
        << "a repeat still renews the lifetime";

    EXPECT_LT(waitHearing(kMoved, changed), kWokenWithin) << "new addresses are news";
    EXPECT_TRUE(changed);
    EXPECT_GE(waitHearing(kMoved, changed), kWait);
    EXPECT_LT(waitHearing(kFirst, changed), kWokenWithin) << "so is going back to the old ones";
}

TEST_F(BroadcastWakeTest, APeerBackAfterItWasDroppedIsNews) {
    bool changed = false;
    waitHearing(kFirst, changed);
    expirePeer();
    EXPECT_LT(waitHearing(kFirst, changed), kWokenWithin);
    EXPECT_TRUE(changed);
}

TEST_F(BroadcastWakeTest, ThisNodesOwnBroadcastComingBackIsNotNews) {
    bool changed = false;
    EXPECT_GE(waitHearing(m_discovery.broadcastMsg(), changed), kWait);
    EXPECT_FALSE(changed);
}

}  // namespace
