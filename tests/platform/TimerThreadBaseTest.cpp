#include "platform/TimerThreadBase.h"

#include "Eventually.h"
#include "tests/testutils/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>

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
    ~CountingTimer() override { quit(); }

    int cycles() const { return m_nCycles; }
    bool prepared() const { return m_bPrepared; }

protected:
    int beforeExecute() override {
        m_bPrepared = true;
        return m_nPrepareResult;
    }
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

    const auto started = Clock::now();
    timer.quit();
    const auto tookMs = std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();
    EXPECT_LT(tookMs, 1000) << "quit sat out the 60 s period";
    EXPECT_EQ(1, timer.cycles());
}

TEST(TimerThreadBaseTest, ExceptionEndsOnlyItsCycle) {
    testutils::LogCapture log;
    CountingTimer timer(10, [](int cycle) {
        if (cycle == 1) throw std::runtime_error("disk on fire");
    });
    timer.resume();
    ASSERT_TRUE(eventually([&] { return timer.cycles() >= 2; }, milliseconds(5000)));
    timer.quit();

    bool logged = false;
    for (const std::string& message : log.messages(log4cplus::ERROR_LOG_LEVEL)) {
        logged = logged || message.find("disk on fire") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST(TimerThreadBaseTest, FailedPreparationRunsNoCycle) {
    CountingTimer timer(
        10, [](int) {}, 1);
    timer.resume();
    ASSERT_TRUE(eventually([&] { return timer.prepared(); }, milliseconds(5000)));
    timer.quit();
    EXPECT_EQ(0, timer.cycles());
}

}  // namespace
