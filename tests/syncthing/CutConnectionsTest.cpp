// A connection over a network this node lost is ended (the peer paused, and resumed once
// Syncthing dropped the connection), so that Syncthing dials the peer's other
// addresses; several cut peers one after another.
#include "syncthing/peers/CutConnections.h"

#include "rest/JsonObjectMapper.h"
#include "rest/SynctingRestOp.h"
#include "tests/testutils/FakeHttpServer.h"
#include "tests/testutils/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

namespace {

using testutils::FakeHttpServer;
using testutils::FakeResponse;
using testutils::RecordedRequest;

const std::string kPeer = "PEER";
const std::string kCutAddress = "10.99.0.2:22000";  // the one the probe finds no route to

// An address of nullopt stands for an entry that reports none.
CConnectionDTO connection(bool connected, std::optional<std::string> address) {
    CConnectionDTO state;
    state.connected = connected;
    state.address = std::move(address);
    return state;
}

class CutConnectionsTest : public ::testing::Test {
protected:
    CutConnectionsTest() : m_cut(makeCut()) {
        m_server.setHandler([this](const RecordedRequest& request) {
            const std::string pause = "/rest/system/pause?device=";
            if (request.target.rfind(pause, 0) == 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_strLastPaused = request.target.substr(pause.size());
            }
            if (request.target.rfind("/rest/system/resume", 0) == 0 && m_resumeUnanswered) {
                return FakeResponse::raw("");
            }
            return FakeResponse();
        });
    }

    // A check of the next cycle, a second later.
    void nextCheck(const std::map<std::string, CConnectionDTO>& connections) {
        m_now += std::chrono::seconds(1);
        m_cut.check(connections);
    }

    // Another one on the same fake Syncthing.
    CCutConnections makeCut() {
        return CCutConnections(
            SSyncthingApi{CSynctingRestOp::createShared("127.0.0.1", m_server.port()),
                          std::make_shared<CJsonObjectMapper>(), "key"},
            [this](const std::string& address) {
                return address != kCutAddress && address != m_strAlsoCut;
            },
            [this] { return m_strOwnId; }, [this] { return afterPause(); },
            [this] { return m_now; });
    }

    // What Syncthing reports right after a pause: by default the paused peer's
    // connection gone already.
    std::optional<CCutConnections::ConnectionMap> afterPause() {
        if (!m_closesAtOnce) return m_afterPause;
        std::lock_guard<std::mutex> lock(m_mutex);
        return CCutConnections::ConnectionMap{{m_strLastPaused, connection(false, std::nullopt)}};
    }

    // Returns the requests since the previous call, in order, and forgets them, so each
    // expectation covers only the checks made since the last one.
    std::vector<std::string> requests() {
        std::vector<std::string> lines;
        for (const RecordedRequest& request : m_server.requests()) {
            lines.push_back(request.method + " " + request.target);
        }
        m_server.clearRequests();
        return lines;
    }

    testutils::LogCapture m_log;
    FakeHttpServer m_server;
    std::atomic<bool> m_resumeUnanswered{false};
    std::string m_strOwnId = "ZZZZ";  // higher than kPeer: this end dials, at once
    std::string m_strAlsoCut;         // a second address without route, set by a test
    bool m_closesAtOnce = true;
    std::optional<CCutConnections::ConnectionMap> m_afterPause;  // when it does not
    std::mutex m_mutex;
    std::string m_strLastPaused;  // guarded by m_mutex: the fake server's thread sets it
    CCutConnections::Clock::time_point m_now;
    CCutConnections m_cut;
};

// The order counts: the pause ends the connection and the resume allows a new one. Element 1 is
// used alone where only the resume is repeated.
const std::vector<std::string> kReconnect{"POST /rest/system/pause?device=" + kPeer,
                                          "POST /rest/system/resume?device=" + kPeer};

TEST_F(CutConnectionsTest, OnlyAConnectionWithoutRouteIsEndedAndNotAgainAtOnce) {
    const std::map<std::string, CConnectionDTO> connections{
        {kPeer, connection(true, kCutAddress)},
        {"ROUTED", connection(true, std::string("10.98.0.3:22000"))},
        {"DOWN", connection(false, kCutAddress)},
        {"OWN", connection(false, std::nullopt)}};
    nextCheck(connections);
    EXPECT_EQ(requests(), kReconnect);
    EXPECT_EQ(m_log.count("connection to device id:[" + kPeer + "] at " + kCutAddress +
                          " has no route any more: reconnecting"),
              1);

    for (int check = 1; check < CCutConnections::kRetryChecks; ++check) {
        nextCheck(connections);
        EXPECT_TRUE(requests().empty()) << "check " << check;
    }
    nextCheck(connections);
    EXPECT_EQ(requests(), kReconnect) << "still connected that way: tried again";
}

// A peer left paused would never be synchronised with again.
TEST_F(CutConnectionsTest, AnUnansweredResumeIsTriedAgainAtEveryCheck) {
    m_resumeUnanswered = true;
    nextCheck({{kPeer, connection(true, kCutAddress)}});
    EXPECT_EQ(requests(), kReconnect);
    const std::vector<std::string> warnings = m_log.messages(log4cplus::WARN_LOG_LEVEL);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("cannot resume device id:[" + kPeer + "]: ", 0), 0u) << warnings[0];

    nextCheck({});
    EXPECT_EQ(requests(), std::vector<std::string>{kReconnect[1]});
    m_resumeUnanswered = false;
    nextCheck({});
    EXPECT_EQ(requests(), std::vector<std::string>{kReconnect[1]});
    nextCheck({});
    EXPECT_TRUE(requests().empty());
}

struct RouteCase {
    const char* name;
    std::string address;
    bool routed;
};

class RouteProbeTest : public ::testing::TestWithParam<RouteCase> {};

// Exercises the real probe. Text it cannot read as an address and port must count as routed,
// because a false answer would end a working connection.
TEST_P(RouteProbeTest, LoopbackIsRoutedAndWhatIsNoAddressCountsAsRouted) {
    EXPECT_EQ(hasRouteTo(GetParam().address), GetParam().routed);
}

INSTANTIATE_TEST_SUITE_P(Cases, RouteProbeTest,
                         ::testing::Values(RouteCase{"Loopback", "127.0.0.1:22000", true},
                                           RouteCase{"NoPort", "127.0.0.1", true},
                                           RouteCase{"HostName", "node2:22000", true},
                                           RouteCase{"Empty", "", true}),
                         [](const ::testing::TestParamInfo<RouteCase>& param) {
                             // GoogleTest requires these names to be unique within the suite and
                             // free of spaces and punctuation.
                             return param.param.name;
                         });

// Both ends see a network cut on every node together: the end with the lower device id
// (which does not dial) leaves the reconnect to the other and does it itself only when
// nothing came.
TEST_F(CutConnectionsTest, TheLowerEndWaitsForTheHigherEndsDial) {
    m_strOwnId = "AAAA";
    const std::map<std::string, CConnectionDTO> cut{{kPeer, connection(true, kCutAddress)}};
    for (int check = 1; check <= CCutConnections::kYieldChecks; ++check) {
        nextCheck(cut);
        EXPECT_TRUE(requests().empty()) << "check " << check;
    }
    nextCheck(cut);
    EXPECT_EQ(requests(), kReconnect) << "no new connection came: it reconnects itself";

    // Another cut later, and the peer's new connection over the other network arrives.
    for (int check = 0; check < CCutConnections::kRetryChecks; ++check) {
        nextCheck({{kPeer, connection(true, std::string("10.98.0.2:22000"))}});
    }
    requests();
    nextCheck(cut);
    nextCheck({{kPeer, connection(true, std::string("10.98.0.2:22000"))}});
    for (int check = 0; check < CCutConnections::kYieldChecks; ++check) nextCheck(cut);
    EXPECT_TRUE(requests().empty()) << "the wait begins again after the connection came back";
}

// Between the health checks a cut is seen by the routes of the connections last read.
TEST_F(CutConnectionsTest, ARouteLostSinceTheLastCheckIsSeenWithoutAskingSyncthing) {
    const std::string other = "10.98.0.3:22000";
    nextCheck({{kPeer, connection(true, other)}, {"DOWN", connection(false, kCutAddress)}});
    EXPECT_FALSE(m_cut.routeLost()) << "every connection routed";
    m_strAlsoCut = other;
    EXPECT_TRUE(m_cut.routeLost());
    EXPECT_TRUE(requests().empty()) << "a look at the routes only";
    nextCheck({{kPeer, connection(true, other)}});
    EXPECT_EQ(requests(), kReconnect);
    EXPECT_TRUE(m_cut.routeLost()) << "its new connection is awaited";
    m_strAlsoCut.clear();
    m_cut.dialsUnderWay({{kPeer, connection(true, other)}});
    EXPECT_FALSE(m_cut.routeLost()) << "connected again, nothing routed is left to lose";
}

std::vector<std::string> reconnectOf(const std::string& deviceId) {
    return {"POST /rest/system/pause?device=" + deviceId,
            "POST /rest/system/resume?device=" + deviceId};
}

// Several peers cut at once are reconnected one after another, the highest device id
// first: the next once the last is connected over a routed address, or its time is up;
// one whose connection came back meanwhile is left alone.
TEST_F(CutConnectionsTest, CutPeersAreReconnectedOneAfterAnother) {
    const std::string routed = "10.98.0.2:22000";
    std::map<std::string, CConnectionDTO> connections{{"P1", connection(true, kCutAddress)},
                                                      {"P2", connection(true, kCutAddress)},
                                                      {"P3", connection(true, kCutAddress)},
                                                      {"P4", connection(true, kCutAddress)}};
    nextCheck(connections);
    EXPECT_EQ(requests(), reconnectOf("P4"));
    EXPECT_TRUE(m_cut.dialing());
    EXPECT_TRUE(m_cut.routeLost()) << "the cycles go on checking meanwhile";

    connections["P4"] = connection(false, std::nullopt);
    m_cut.dialsUnderWay(connections);
    EXPECT_TRUE(requests().empty()) << "P4 not connected yet";
    connections["P4"] = connection(true, routed);
    m_cut.dialsUnderWay(connections);
    EXPECT_EQ(requests(), reconnectOf("P3")) << "P4 connected over the other network";

    m_now += CCutConnections::kDialWait - std::chrono::milliseconds(1);
    connections["P2"] = connection(true, routed);  // came back on its own
    m_cut.dialsUnderWay(connections);
    EXPECT_TRUE(requests().empty()) << "P3 still within its time";
    m_now += std::chrono::milliseconds(1);
    m_cut.dialsUnderWay(connections);
    EXPECT_EQ(requests(), reconnectOf("P1")) << "P3's time is up; P2 is connected again";

    connections["P1"] = connection(true, routed);
    m_cut.dialsUnderWay(connections);
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(m_cut.dialing());
}

// A paused peer is resumed only once Syncthing no longer reports its connection, or
// CCutConnections::kCloseWait after the pause; the time of its dial, which holds up the
// next peer, begins at the resume.
TEST_F(CutConnectionsTest, APausedPeerIsResumedOnceItsConnectionIsGone) {
    using std::chrono::milliseconds;
    const CCutConnections::ConnectionMap stillThere{{kPeer, connection(true, kCutAddress)}};
    const CCutConnections::ConnectionMap gone{{kPeer, connection(false, std::nullopt)}};
    struct Step {
        milliseconds after;
        CCutConnections::ConnectionMap connections;
        bool cycle;  // the cycle's check, not a step between cycles
    };
    struct Case {
        const char* name;
        std::optional<CCutConnections::ConnectionMap> afterPause;
        std::vector<Step> steps;  // the resume comes with the last
    };
    const std::vector<Case> cases{
        {"DroppedAStepLater",
         stillThere,
         {{milliseconds(100), stillThere, false}, {milliseconds(100), gone, false}}},
        {"Unread", std::nullopt, {{milliseconds(999), {}, false}, {milliseconds(1), {}, false}}},
        {"NeverDropped",
         stillThere,
         {{milliseconds(500), stillThere, false}, {milliseconds(500), stillThere, false}}},
        // No step between cycles came before the next cycle, past the dial's time.
        {"NextCycleLate", stillThere, {{milliseconds(3000), stillThere, true}}},
    };
    m_closesAtOnce = false;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        requests();  // the last case's end resumed its second peer
        m_afterPause = test.afterPause;
        CCutConnections cut = makeCut();
        cut.check(
            {{kPeer, connection(true, kCutAddress)}, {"OTHER", connection(true, kCutAddress)}});
        EXPECT_EQ(requests(), std::vector<std::string>{kReconnect[0]}) << "paused, not resumed";
        for (size_t step = 0; step < test.steps.size(); ++step) {
            m_now += test.steps[step].after;
            CCutConnections::ConnectionMap connections = test.steps[step].connections;
            connections["OTHER"] = connection(true, kCutAddress);
            if (test.steps[step].cycle) {
                cut.check(connections);
            } else {
                cut.dialsUnderWay(connections);
            }
            const bool last = step + 1 == test.steps.size();
            EXPECT_EQ(requests(),
                      last ? std::vector<std::string>{kReconnect[1]} : std::vector<std::string>{})
                << "step " << step;
        }
        const CCutConnections::ConnectionMap dialling{{kPeer, connection(false, std::nullopt)},
                                                      {"OTHER", connection(true, kCutAddress)}};
        m_now += CCutConnections::kDialWait - milliseconds(1);
        cut.dialsUnderWay(dialling);
        EXPECT_TRUE(requests().empty()) << "the dial's time runs from its resume";
        m_now += milliseconds(1);
        cut.dialsUnderWay(dialling);
        EXPECT_EQ(requests(), std::vector<std::string>{reconnectOf("OTHER")[0]})
            << "the next peer paused";
    }
}

// A peer paused when the reconnects end (the service stops) is not left paused.
TEST_F(CutConnectionsTest, APeerStillPausedAtTheEndIsResumed) {
    m_closesAtOnce = false;
    {
        CCutConnections cut = makeCut();
        cut.check({{kPeer, connection(true, kCutAddress)}});
        EXPECT_EQ(requests(), std::vector<std::string>{kReconnect[0]});
    }
    EXPECT_EQ(requests(), std::vector<std::string>{kReconnect[1]});
}

}  // namespace
