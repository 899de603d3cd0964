/*
 * Checks the periodic thread of CTimerThreadBase by deriving timers that count what it calls.
 * resume() sets the thread going, beforeExecute() decides whether cycles run at all, then
 * execute() alternates with waitForNextCycle() until quit(). Tests poll the atomic counters while
 * the thread runs and examine other results after quit(). They cover prompt stopping, alignment
 * with the wall clock, and exceptions thrown in a cycle or in the wait.
 */
#include "platform/TimerThreadBase.h"

#include "Eventually.h"
#include "tests/testutils/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using platformtests::eventually;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Counts cycles and runs `cycle` in each.
class CountingTimer : public qor_public::CTimerThreadBase {
public:
    CountingTimer(int periodMs, std::function<void(int)> cycle, int prepareResult = 0)
        : CTimerThreadBase("counting", periodMs, 60000, false),
          m_cycle(std::move(cycle)),
          m_nPrepareResult(prepareResult) {}
    // Stops the thread while m_cycle and the counters still exist, as execute() uses them. Several
    // tests have already called quit() by then, so a second call has to be harmless.
    ~CountingTimer() override { quit(); }

    int cycles() const { return m_nCycles; }
    bool prepared() const { return m_bPrepared; }

protected:
    int beforeExecute() override {
        m_bPrepared = true;
        return m_nPrepareResult;
    }
    // Counts before running the function, so the first cycle is number 1 and a cycle that throws
    // is counted as well. A poller may see the new count while that cycle is still at work.
    void execute() override { m_cycle(++m_nCycles); }

private:
    std::function<void(int)> m_cycle;
    const int m_nPrepareResult;
    std::atomic<int> m_nCycles{0};
    std::atomic<bool> m_bPrepared{false};
};

TEST(TimerThreadBaseTest, QuitInterruptsTheWaitBetweenCycles) {
    CountingTimer timer(60000, [](int) {});
    timer.resume();
    ASSERT_TRUE(eventually([&] { return timer.cycles() == 1; }, milliseconds(5000)));

    // Measured with the steady clock, so a change of the system time cannot distort the duration.
    const auto started = Clock::now();
    timer.quit();
    const auto tookMs = std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();
    EXPECT_LT(tookMs, 1000) << "quit sat out the 60 s period";
    EXPECT_EQ(1, timer.cycles());
}

// Nodes whose clocks agree run their cycles together: after the first, each starts on
// a multiple of the period of the wall clock.
TEST(TimerThreadBaseTest, CyclesAfterTheFirstStartOnTheWallClocksPeriod) {
    const int periodMs = 200;
    const int cycles = 6;
    // Filled on the timer's thread without a lock and read only after quit(). It is declared
    // before the timer so that it outlives it.
    std::vector<long long> intoPeriodMs;
    CountingTimer timer(periodMs, [&](int cycle) {
        const auto wall = std::chrono::system_clock::now().time_since_epoch();
        if (cycle > 1)
            intoPeriodMs.push_back(std::chrono::duration_cast<milliseconds>(wall).count() %
                                   periodMs);
    });
    timer.resume();
    ASSERT_TRUE(eventually([&] { return timer.cycles() >= cycles; }, milliseconds(10000)));
    timer.quit();
    // A start up to 49 ms into the 200 ms period passes, which leaves room for scheduling delay. A
    // wall time of 1000210 ms gives 10 and passes; 1000130 ms gives 130 and fails.
    for (const long long ms : intoPeriodMs) {
        EXPECT_LT(ms, periodMs / 4)
            << "a cycle started " << ms << " ms into the wall clock's period";
    }
}

TEST(TimerThreadBaseTest, ExceptionEndsOnlyItsCycle) {
    testutils::LogCapture log;
    CountingTimer timer(10, [](int cycle) {
        if (cycle == 1) throw std::runtime_error("disk on fire");
    });
    timer.resume();
    // The count reaches 2 only if the thread survived the exception of cycle 1.
    ASSERT_TRUE(eventually([&] { return timer.cycles() >= 2; }, milliseconds(5000)));
    timer.quit();

    bool logged = false;
    for (const std::string& message : log.messages(log4cplus::ERROR_LOG_LEVEL)) {
        logged = logged || message.find("disk on fire") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

// Work between cycles: a fault in it is logged, the rest of the wait is a plain one,
// and the cycles keep their period.
class WaitingTimer : public CountingTimer {
public:
    WaitingTimer() : CountingTimer(200, [](int) {}) {}
    int waits() const { return m_nWaits; }

protected:
    bool waitForNextCycle(Clock::time_point nextStart) override {
        // Throws once, in the second wait; the other waits go to the base class.
        if (++m_nWaits == 2) throw std::runtime_error("wait on fire");
        return CTimerThreadBase::waitForNextCycle(nextStart);
    }

private:
    std::atomic<int> m_nWaits{0};
};

TEST(TimerThreadBaseTest, WorkBetweenCyclesIsGuardedLikeACycle) {
    testutils::LogCapture log;
    WaitingTimer timer;
    const auto started = Clock::now();
    timer.resume();
    ASSERT_TRUE(eventually([&] { return timer.cycles() >= 4; }, milliseconds(5000)));
    // Taken before quit() so that stopping is not included. The lower bound below is the shortest
    // alignment gap plus two full periods: 100 + 200 + 200 = 500 ms.
    const auto took = Clock::now() - started;
    timer.quit();

    // The second cycle starts on the wall clock's period, half a period to one and a
    // half after the first; the others a period apart.
    EXPECT_GE(took, milliseconds(500)) << "four cycles of a 200 ms period";
    EXPECT_GE(timer.waits(), 4);
    const std::vector<std::string> errors = log.messages(log4cplus::ERROR_LOG_LEVEL);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("wait on fire"), std::string::npos) << errors[0];
}

TEST(TimerThreadBaseTest, FailedPreparationRunsNoCycle) {
    CountingTimer timer(
        10, [](int) {}, 1);
    timer.resume();
    // beforeExecute() sets this flag before it returns its nonzero result, so the test does not
    // stop the timer before preparation has run.
    ASSERT_TRUE(eventually([&] { return timer.prepared(); }, milliseconds(5000)));
    timer.quit();
    EXPECT_EQ(0, timer.cycles());
}

}  // namespace
