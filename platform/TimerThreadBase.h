// Periodic worker thread: beforeExecute() once, then execute() once per period.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qor_public {

class CTimerThreadBase {
public:
    // `name` names the thread; `periodMs` is the time from the start of one cycle to
    // the start of the next (a long cycle delays the next, never overlaps it). After
    // the first, cycles start on the wall clock's multiples of the period: the nodes
    // of a plant whose clocks agree run theirs together, and what they send each
    // cycle travels in bursts that the bus and its readers take in one wake-up.
    // a cycle running longer than `watchdogMs` is logged when it ends. The worker
    // starts at resume() whatever `startSuspended` says.
    CTimerThreadBase(const std::string& name, int periodMs, int watchdogMs, bool startSuspended);
    // A derived class calls quit() in its own destructor: the worker must be gone
    // before what execute() uses is torn down.
    virtual ~CTimerThreadBase();

    CTimerThreadBase(const CTimerThreadBase&) = delete;
    CTimerThreadBase& operator=(const CTimerThreadBase&) = delete;

    // Starts the worker (first call) or lets a suspended one go on.
    void resume();
    // Lets the worker finish its current cycle and stop; returns after it has.
    // Interrupts the wait between cycles at once. Safe to call more than once.
    void quit();

protected:
    // 0: go on to the cycles; anything else: the worker ends without a cycle.
    virtual int beforeExecute() { return 0; }
    virtual void execute() = 0;
    virtual void afterSuspend() {}
    virtual void afterResume() {}
    virtual void afterNotify() {}
    virtual void beforeQuit() {}

    // Sleeps up to `ms`, waking early when quit() is called; false when quitting.
    bool sleepUnlessQuitting(int ms);
    // The wait from the end of one cycle to `nextStart`, the start of the next; false
    // when quitting. A derived class that does work in between checks quitting() at
    // least every few hundred milliseconds.
    virtual bool waitForNextCycle(std::chrono::steady_clock::time_point nextStart);
    bool quitting();

private:
    void run();
    std::chrono::steady_clock::time_point nearestPeriodBoundary(
        std::chrono::steady_clock::time_point at) const;
    bool waitBetweenCycles(std::chrono::steady_clock::time_point nextStart);
    void runCycle();

    std::string m_strName;
    int m_nPeriodMs;
    int m_nWatchdogMs;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bRunning = false;
    bool m_bQuit = false;
    std::thread m_thread;
};

}  // namespace qor_public
