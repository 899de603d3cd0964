// When a Syncthing that is gone is started again: at once after its monitor gave up or
// both processes were killed, with a back-off for one that never holds, never for one
// still serving.
#include "syncthing/process/SyncthingSupervisor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Action = CSyncthingSupervisor::Action;
using SSeen = CSyncthingSupervisor::SSeen;
using std::chrono::seconds;

const SSeen kNothing{false, false};
const SSeen kMonitorAlone{true, false};
const SSeen kServingOnly{false, true};

// Drives one cycle a second. Syncthing answers while `answering`; otherwise the process
// table shows `seen`.
class SupervisorDriver {
public:
    CSyncthingSupervisor::SDecision cycle(bool answering, SSeen seen = kNothing,
                                          bool shortOfSpace = false) {
        m_now += seconds(1);
        return m_supervisor.onCycle(answering, m_now, [&] { return seen; },
                                    [&] { return shortOfSpace; });
    }
    // Cycles of silence with `seen` until a start is asked for; the seconds it took, or
    // -1 when none came within `limit`.
    int secondsToStart(SSeen seen = kNothing, int limit = 120) {
        for (int s = 1; s <= limit; ++s) {
            if (cycle(false, seen).action != Action::None) {
                m_supervisor.started();
                return s;
            }
        }
        return -1;
    }
    void answerFor(int cycles) {
        for (int i = 0; i < cycles; ++i) cycle(true);
    }
    CSyncthingSupervisor m_supervisor;

private:
    CSyncthingSupervisor::Clock::time_point m_now;
};

TEST(SyncthingSupervisorTest, AStartThatNeverHoldsBacksOffUpToThirtySecondsAndStaysThere) {
    SupervisorDriver driver;
    driver.answerFor(100);
    std::vector<int> waits;
    for (int attempt = 0; attempt < 8; ++attempt) {
        driver.answerFor(3);  // answers a moment, then it is gone again
        waits.push_back(driver.secondsToStart());
    }
    // The first silent cycle finds it gone; the start follows the back-off.
    EXPECT_EQ(waits, (std::vector<int>{2, 3, 6, 11, 31, 31, 31, 31}));
}

TEST(SyncthingSupervisorTest, AStartThatHeldAMinuteBeginsTheBackOffAgain) {
    SupervisorDriver driver;
    for (int attempt = 0; attempt < 4; ++attempt) driver.secondsToStart();
    driver.answerFor(10);
    EXPECT_EQ(driver.secondsToStart(), 31) << "10 s of answers do not count as holding";
    driver.answerFor(61);
    EXPECT_EQ(driver.secondsToStart(), 2);
    EXPECT_EQ(driver.m_supervisor.failedStarts(), 1u);
}

TEST(SyncthingSupervisorTest, WhatRunsOfTheHomeDecides) {
    struct Case {
        const char* name;
        std::vector<SSeen> silence;  // the process table at each silent cycle
        Action expected;             // at the last one
        int at;                      // the cycle it comes at (1-based), -1: never
    };
    const std::vector<SSeen> monitorBringsItBack{kMonitorAlone, kMonitorAlone, kServingOnly,
                                                 kServingOnly,  kServingOnly,  kServingOnly,
                                                 kServingOnly,  kServingOnly};
    const Case cases[] = {
        {"both killed: started within two cycles", {kNothing, kNothing}, Action::Start, 2},
        {"a serving process that does not answer is left alone",
         std::vector<SSeen>(60, kServingOnly), Action::None, -1},
        {"the monitor restarting its serving process is left to it", monitorBringsItBack,
         Action::None, -1},
        {"a monitor alone for 5 s is ended first", std::vector<SSeen>(8, kMonitorAlone),
         Action::EndMonitorFirst, 7},
    };
    for (const Case& c : cases) {
        SupervisorDriver driver;
        driver.answerFor(100);
        int at = -1;
        Action last = Action::None;
        for (size_t i = 0; i < c.silence.size() && at < 0; ++i) {
            last = driver.cycle(false, c.silence[i]).action;
            if (last != Action::None) at = static_cast<int>(i) + 1;
        }
        EXPECT_EQ(last, c.expected) << c.name;
        EXPECT_EQ(at, c.at) << c.name;
    }
}

TEST(SyncthingSupervisorTest, AHomeShortOfSpaceIsStartedAsSoonAsTheSpaceIsBack) {
    SupervisorDriver driver;
    for (int attempt = 0; attempt < 5; ++attempt) driver.secondsToStart();  // back-off at 30 s
    const CSyncthingSupervisor::SDecision found = driver.cycle(false, kNothing, true);
    ASSERT_TRUE(found.scheduledIn.has_value());
    EXPECT_EQ(*found.scheduledIn, seconds(30));
    for (int s = 0; s < 5; ++s) {
        EXPECT_EQ(driver.cycle(false, kNothing, true).action, Action::None) << "still full";
    }
    EXPECT_EQ(driver.cycle(false, kNothing, false).action, Action::Start);
}

TEST(SyncthingSupervisorTest, TheDelayIsAnnouncedOnceAGoneSyncthingIsFound) {
    SupervisorDriver driver;
    driver.answerFor(100);
    int announced = 0;
    for (int s = 0; s < 20; ++s) {
        if (driver.cycle(false).scheduledIn) ++announced;
    }
    EXPECT_EQ(announced, 1);
}

}  // namespace
