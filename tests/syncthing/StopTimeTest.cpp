// How long the manager takes to stop: promptly with a healthy Syncthing, and within
// one call's time limit with one that accepts connections and never answers.
#include "MngThreadTestSupport.h"
#include "tests/testutils/FakeHttpServer.h"

#include <chrono>
#include <iostream>

namespace syncthing_test {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;
using testutils::FakeHttpServer;
using testutils::FakeResponse;
using testutils::RecordedRequest;

class StopTimeTest : public MngThreadTest {
protected:
    StopTimeTest() : m_server(m_nRestPort) { writeCfg(folderCfg({{"A", "a"}})); }

    bool broadcastSent() {
        std::lock_guard<std::mutex> lock(fakes::mutex());
        return !fakes::state().sent.empty();
    }

    bool pushArrived() const {
        for (const RecordedRequest& request : m_server.requests()) {
            if (request.method == "PUT") return true;
        }
        return false;
    }

    // Destroys the running manager and returns how long that took (also in the output).
    steady_clock::duration stopTime(std::unique_ptr<SyncthingMngThread>& thread) {
        const auto started = steady_clock::now();
        thread.reset();
        const steady_clock::duration took = steady_clock::now() - started;
        std::cout << "stop took "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
        return took;
    }

    FakeHttpServer m_server;
};

TEST_F(StopTimeTest, HealthySyncthingStopsWithinFiveSeconds) {
    auto thread = std::make_unique<SyncthingMngThread>(appRunInfo(), installedSetup(m_nRestPort));
    ASSERT_TRUE(thread->init());
    hear(broadcastOf(kPeerA));
    ASSERT_TRUE(waitUntil([&] { return broadcastSent() && pushArrived(); }));

    EXPECT_LT(stopTime(thread), seconds(5));
}

// A push in flight ends at the call's own limit; nothing is retried once the stop began.
TEST_F(StopTimeTest, SyncthingThatNeverAnswersStopsWithinThirtyFiveSeconds) {
    m_server.setHandler([](const RecordedRequest&) { return FakeResponse::silence(); });
    auto thread = std::make_unique<SyncthingMngThread>(appRunInfo(), installedSetup(m_nRestPort));
    ASSERT_TRUE(thread->init());
    hear(broadcastOf(kPeerA));
    ASSERT_TRUE(waitUntil([&] { return pushArrived(); }, seconds(30)));

    EXPECT_LT(stopTime(thread), seconds(35));
}

}  // namespace
}  // namespace syncthing_test
