// What the service tells systemd and the process manager while it runs: ready only
// once registered and, with a manager thread, after a cycle in which Syncthing
// answered; beats from the cycles, at most about once a second.
#include "service/ServiceLiveness.h"

#include "tests/fakes/FakePlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Drives CServiceLiveness without systemd and without sleeping: the notifications it would send
// are collected in m_sent, the time is m_now, and the heartbeats to the process manager are
// counted in the fakes' shared state. That state outlives a single test, so the constructor resets
// it before it obtains the manager.
class ServiceLivenessTest : public ::testing::Test {
protected:
    ServiceLivenessTest() {
        fakes::reset();
        qor_sys::SProcessInfoKey key;
        m_procMng = qor_sys::getProcMngInstance(key);
    }

    // Both callbacks capture the fixture, so the returned object must not outlive it. The clock
    // callback reads m_now at each call, which lets a test move the time of an object already
    // made.
    CServiceLiveness make() {
        return CServiceLiveness(
            m_procMng,
            [this](const std::string& assignments) {
                m_sent.push_back(assignments);
                return true;
            },
            [this] { return m_now; });
    }

    int heartbeats() const { return fakes::state().procHeartbeats; }

    boost::shared_ptr<qor_sys::CProcMngInterface> m_procMng;
    std::vector<std::string> m_sent;
    // Starts at the clock's epoch and moves only when a test adds to it; calls made without an
    // addition between them happen at the same instant.
    CServiceLiveness::Clock::time_point m_now{};
};

TEST_F(ServiceLivenessTest, ANodeThatSynchronisesIsReadyAfterACycleWithSyncthingAnswering) {
    // Each case: the order things happen in; ready: whether READY=1 went out.
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        bool ready;
    } const cases[] = {
        {"registered only", {"registered"}, false},
        {"cycles without Syncthing", {"registered", "cycle-unanswered", "cycle-unanswered"}, false},
        {"a cycle answered before registering", {"cycle-answered"}, false},
        {"answered, then registered", {"cycle-answered", "registered"}, true},
        {"registered, then answered", {"registered", "cycle-unanswered", "cycle-answered"}, true},
        {"stopping before the first answer", {"registered", "stopping", "cycle-answered"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an empty record and a new object, while m_now simply runs on from the
        // case before.
        m_sent.clear();
        CServiceLiveness liveness = make();
        // Has to precede registered(): without it the object takes the node for a single one and
        // reports ready on registration alone, as the next test shows.
        liveness.expectCycles();
        for (const std::string& step : c.steps) {
            // A whole second between steps keeps the limit on beats from hiding a message.
            m_now += milliseconds(1000);
            if (step == "registered") liveness.registered();
            if (step == "cycle-unanswered")
                liveness.cycled(false, "CRITICAL - 0 of 2 peers connected");
            if (step == "cycle-answered") liveness.cycled(true, "OK - 2 of 2 peers connected");
            if (step == "stopping") liveness.stopping();
        }
        int readies = 0;
        // rfind with position 0 matches only at the start of the text. The sum must be exactly one
        // for a ready case, so a READY=1 sent twice fails as well.
        for (const std::string& sent : m_sent) readies += sent.rfind("READY=1", 0) == 0 ? 1 : 0;
        EXPECT_EQ(c.ready ? 1 : 0, readies);
        if (c.ready) {
            // The status is that of the answered cycle even when registration came after it, so it
            // has to be remembered until READY=1 goes out.
            EXPECT_NE(m_sent.end(), std::find(m_sent.begin(), m_sent.end(),
                                              "READY=1\nSTATUS=OK - 2 of 2 peers connected"));
        }
    }
}

TEST_F(ServiceLivenessTest, ASingleNodeIsReadyOnceRegisteredAndBeatsFromTheMainThread) {
    CServiceLiveness liveness = make();
    liveness.registered();
    ASSERT_EQ(std::vector<std::string>{"READY=1\nSTATUS=OK - single node: nothing to synchronise"},
              m_sent);
    // One second later the wait of the main thread is enough for a beat, and the same status is
    // repeated with it.
    m_now += milliseconds(1000);
    liveness.mainThreadWaiting();
    EXPECT_EQ("WATCHDOG=1\nSTATUS=OK - single node: nothing to synchronise", m_sent.back());
    EXPECT_EQ(1, heartbeats());
}

TEST_F(ServiceLivenessTest, OnlyTheCyclesBeatForANodeThatSynchronises) {
    CServiceLiveness liveness = make();
    liveness.expectCycles();
    liveness.registered();
    for (int i = 0; i < 5; ++i) {
        m_now += milliseconds(1000);
        liveness.mainThreadWaiting();
    }
    EXPECT_TRUE(m_sent.empty()) << "a main thread alive says nothing of the manager thread";
    EXPECT_EQ(0, heartbeats());

    // This cycle gives the first heartbeat, along with READY=1; the wait one second later gives
    // the second.
    liveness.cycled(true, "OK - 1 of 1 peers connected");
    m_now += milliseconds(1000);
    liveness.waiting();  // a cycle that waits on Syncthing is still alive
    EXPECT_EQ(2, heartbeats());
    EXPECT_EQ("WATCHDOG=1\nSTATUS=OK - 1 of 1 peers connected", m_sent.back());
}

TEST_F(ServiceLivenessTest, BeatsAreAtMostAboutOneASecondUnlessTheStatusChanges) {
    CServiceLiveness liveness = make();
    liveness.expectCycles();
    liveness.registered();
    liveness.cycled(true, "OK - 1 of 1 peers connected");
    const size_t afterReady = m_sent.size();
    // The waits cover 20 x 100 ms = 2000 ms; with one beat a second that leaves two messages, at
    // 1000 and at 2000 ms.
    for (int i = 0; i < 20; ++i) {  // two seconds of waits every 100 ms
        m_now += milliseconds(100);
        liveness.waiting();
    }
    EXPECT_EQ(afterReady + 2, m_sent.size());
    // The clock has not moved since the last wait, so only the changed status can let this message
    // through.
    liveness.cycled(true, "WARNING - 0 of 1 peers connected");
    EXPECT_EQ("WATCHDOG=1\nSTATUS=WARNING - 0 of 1 peers connected", m_sent.back())
        << "a new status goes out at once";

    liveness.stopping();
    EXPECT_EQ("STOPPING=1\nSTATUS=stopping", m_sent.back());
    // Five seconds and a different status would each be enough for a beat, so it is the stop alone
    // that holds it back.
    m_now += milliseconds(5000);
    liveness.cycled(true, "OK - 1 of 1 peers connected");
    EXPECT_EQ("STOPPING=1\nSTATUS=stopping", m_sent.back()) << "no beat after the stop began";
}

}  // namespace
