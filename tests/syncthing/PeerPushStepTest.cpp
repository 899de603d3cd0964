// The peer push on its own: the peers heard on the fake bus, what goes to a stand-in for
// Syncthing's REST interface, and when. No Syncthing runs and no manager: the test
// calls the steps with a clock it moves.
#include "MngThreadTestSupport.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/config/PeerPush.h"
#include "tests/testutils/FakeHttpServer.h"

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace syncthing_test {
namespace {

using std::chrono::milliseconds;
using testutils::FakeHttpServer;
using testutils::FakeResponse;
using testutils::RecordedRequest;

const std::string kPutDevices = "PUT /rest/config/devices";

class PeerPushStepTest : public ::testing::Test {
protected:
    PeerPushStepTest()
        : m_api{CSynctingRestOp::createShared(CSynctingRestOp::kDefaultHost, m_server.port()),
                std::make_shared<CJsonObjectMapper>(), kApiKey},
          m_push(kAppId, 10, [this] { return std::chrono::steady_clock::now() + m_ahead; }) {
        fakes::reset();
        m_push.discovery().subscribe();
        SPeerAnnouncement own;
        own.deviceId = kOwnId;
        m_push.discovery().announce(own);
    }

    CPeerPush::SStep step(bool holdPushes = false) {
        return {m_api,
                m_api,
                m_strOwnId,
                m_mapFolders,
                holdPushes,
                [this](const std::string& id) { m_setLeft.insert(id); },
                [this] { ++m_nPushed; }};
    }

    // Cycles a second apart until Syncthing was told to delete a device; the requests
    // are those of that cycle.
    int cyclesUntilADelete() {
        for (int cycles = 1; cycles <= 30; ++cycles) {
            m_server.clearRequests();
            m_ahead += std::chrono::seconds(1);
            m_push.onCycle(step());
            if (deletes() > 0) return cycles;
        }
        return -1;
    }

    int deletes() const {
        int count = 0;
        for (const RecordedRequest& request : m_server.requests()) {
            count += request.method == "DELETE" ? 1 : 0;
        }
        return count;
    }

    FakeHttpServer m_server;
    SSyncthingApi m_api;
    std::chrono::steady_clock::duration m_ahead{};
    CPeerPush m_push;
    const std::string m_strOwnId = kOwnId;
    const std::map<std::string, std::string> m_mapFolders{{"docs", "/data/docs"}};
    std::set<std::string> m_setLeft;
    int m_nPushed = 0;  // pushes Syncthing took, as told
};

struct HeardCase {
    const char* name;
    bool betweenCycles;
    bool holdPushes;
    int pushes;  // of the device list, at once
};

class HeardPeerTest : public PeerPushStepTest, public ::testing::WithParamInterface<HeardCase> {};

// A new peer is answered with this node's broadcast and pushed, between cycles as in a
// cycle; while a rebuild holds pushes it waits, pending.
TEST_P(HeardPeerTest, ANewPeerIsAnsweredAndPushedUnlessPushesAreHeld) {
    const HeardCase& c = GetParam();
    hear(broadcastOf(kPeerA));
    if (c.betweenCycles) {
        m_push.betweenCycles(false, step(c.holdPushes));
    } else {
        m_push.onCycle(step(c.holdPushes));
    }
    EXPECT_EQ(countOf(m_server, kPutDevices), c.pushes);
    EXPECT_EQ(m_nPushed, c.pushes);
    EXPECT_EQ(m_push.pending(), c.pushes == 0);
    EXPECT_EQ(broadcastsSent(), 1u) << "answered with this node's broadcast";
    EXPECT_EQ(m_push.peers().lastHeard().count(kPeerA), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeardPeerTest,
                         ::testing::Values(HeardCase{"BetweenCycles", true, false, 1},
                                           HeardCase{"InACycle", false, false, 1},
                                           HeardCase{"HeldBetweenCycles", true, true, 0},
                                           HeardCase{"HeldInACycle", false, true, 0}),
                         CaseName());

// Peers that fall silent leave with one push and a DELETE each, as many as the cycle's
// budget allows when Syncthing is slow to answer; the rest follow in the next cycle.
TEST_F(PeerPushStepTest, SilentPeersLeaveWithinTheCyclesBudget) {
    const std::vector<std::string> peers{makeDeviceId(1), makeDeviceId(2), makeDeviceId(3)};
    for (const std::string& peer : peers) hear(broadcastOf(peer));
    m_push.onCycle(step());
    m_server.setHandler([](const RecordedRequest& request) {
        if (request.method == "DELETE") std::this_thread::sleep_for(milliseconds(260));
        return FakeResponse();
    });

    ASSERT_GT(cyclesUntilADelete(), 0) << "the peers never left";
    EXPECT_EQ(deletes(), 2) << "the third would start beyond the 500 ms budget";
    EXPECT_EQ(countOf(m_server, kPutDevices), 1) << "one push for the removals together";
    EXPECT_EQ(m_setLeft, std::set<std::string>(peers.begin(), peers.end()));
    m_server.clearRequests();
    m_ahead += std::chrono::seconds(1);
    m_push.onCycle(step());
    EXPECT_EQ(deletes(), 1) << "the third";
    EXPECT_TRUE(m_push.peers().pendingRemovals().empty());
}

}  // namespace
}  // namespace syncthing_test
