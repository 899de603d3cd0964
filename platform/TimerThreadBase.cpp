#include "TimerThreadBase.h"

#include "Logging.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace qor_public {

using Clock = std::chrono::steady_clock;

CTimerThreadBase::CTimerThreadBase(const std::string& name, int periodMs, int watchdogMs,
                                   bool /*startSuspended*/)
    : m_strName(name), m_nPeriodMs(periodMs), m_nWatchdogMs(watchdogMs) {}

CTimerThreadBase::~CTimerThreadBase() { quit(); }

void CTimerThreadBase::resume() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bRunning || m_bQuit) return;
    m_bRunning = true;
    m_thread = std::thread(&CTimerThreadBase::run, this);
}

void CTimerThreadBase::quit() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

bool CTimerThreadBase::sleepUnlessQuitting(int ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bQuit; });
}

bool CTimerThreadBase::waitForNextCycle(Clock::time_point nextStart) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_cv.wait_until(lock, nextStart, [this] { return m_bQuit; });
}

bool CTimerThreadBase::quitting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bQuit;
}

void CTimerThreadBase::run() {
    pthread_setname_np(pthread_self(), m_strName.substr(0, 15).c_str());
    afterResume();
    if (beforeExecute() != 0) {
        QLOG_ERROR("%s: preparation failed, no cycle runs", m_strName.c_str());
        return;
    }
    auto nextStart = Clock::now();
    for (;;) {
        if (!waitBetweenCycles(nextStart) || quitting()) break;
        nextStart = nearestPeriodBoundary(nextStart + std::chrono::milliseconds(m_nPeriodMs));
        runCycle();
        // A cycle that overran its period starts the next one right away, not a
        // burst of catch-up cycles.
        nextStart = std::max(nextStart, Clock::now());
    }
    beforeQuit();
}

// The wall clock's multiple of the period nearest to `at`: one cycle after a start, or
// a step of the clock, lasts between half a period and one and a half.
Clock::time_point CTimerThreadBase::nearestPeriodBoundary(Clock::time_point at) const {
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(m_nPeriodMs));
    const auto wallAt = std::chrono::duration_cast<Clock::duration>(
                            std::chrono::system_clock::now().time_since_epoch()) +
                        (at - Clock::now());
    const auto intoPeriod = wallAt % period;
    return intoPeriod < period / 2 ? at - intoPeriod : at + (period - intoPeriod);
}

// Work done while waiting is guarded like a cycle; after a fault the rest of the wait
// is a plain one.
bool CTimerThreadBase::waitBetweenCycles(Clock::time_point nextStart) {
    try {
        return waitForNextCycle(nextStart);
    } catch (const std::exception& e) {
        QLOG_ERROR("%s: wait between cycles ended by exception: %s", m_strName.c_str(), e.what());
    } catch (...) {
        QLOG_ERROR("%s: wait between cycles ended by an unknown exception", m_strName.c_str());
    }
    return CTimerThreadBase::waitForNextCycle(nextStart);
}

void CTimerThreadBase::runCycle() {
    const auto started = Clock::now();
    try {
        execute();
    } catch (const std::exception& e) {
        QLOG_ERROR("%s: cycle ended by exception: %s", m_strName.c_str(), e.what());
    } catch (...) {
        QLOG_ERROR("%s: cycle ended by an unknown exception", m_strName.c_str());
    }
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    if (tookMs > m_nWatchdogMs) {
        QLOG_WARN("%s: cycle took %lld ms", m_strName.c_str(), static_cast<long long>(tookMs));
    }
}

}  // namespace qor_public
