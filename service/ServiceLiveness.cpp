/*
 * Turns reports from the main thread and the manager thread into heartbeats, a readiness message
 * and a status line. One mutex guards the flags, the last beat's time and the status text, and the
 * private helpers run with it held. Readiness goes out once, from whichever of registered() and
 * cycled() completes its conditions.
 */
#include "ServiceLiveness.h"

#include <utility>

namespace {

// A little under the cycle, so that a cycle ending early by a few ms still beats.
const std::chrono::milliseconds kBeatEvery{900};

}  // namespace

CServiceLiveness::CServiceLiveness(boost::shared_ptr<qor_sys::CProcMngInterface> procMng,
                                   Notify notify, std::function<Clock::time_point()> clock)
    : m_ptrProcMng(std::move(procMng)), m_notify(std::move(notify)), m_clock(std::move(clock)) {}

void CServiceLiveness::expectCycles() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bCyclesExpected = true;
}

void CServiceLiveness::registered() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRegistered = true;
    if (!m_bCyclesExpected) m_strStatus = "OK - single node: nothing to synchronise";
    becomeReadyIfDue();
}

void CServiceLiveness::cycled(bool syncthingAnswered, const std::string& headline) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A changed headline skips the rate limit in beat(), so the status line follows the verdict at
    // once.
    const bool changed = headline != m_strStatus;
    m_strStatus = headline;
    if (syncthingAnswered) m_bCycleAnswered = true;
    becomeReadyIfDue();
    beat(changed);
}

void CServiceLiveness::waiting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    beat(false);
}

void CServiceLiveness::mainThreadWaiting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bCyclesExpected) beat(false);
}

void CServiceLiveness::stopping() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set for good: beat() and becomeReadyIfDue() send nothing afterwards, so no later status
    // replaces this one.
    m_bStopping = true;
    m_notify("STOPPING=1\nSTATUS=stopping");
}

void CServiceLiveness::beat(bool force) {
    if (m_bStopping) return;
    const Clock::time_point now = m_clock();
    // After a beat at 10.000 s, an unforced call at 10.850 s is dropped and one at 10.900 s goes
    // out.
    if (!force && m_bBeaten && now - m_lastBeat < kBeatEvery) return;
    m_bBeaten = true;
    m_lastBeat = now;
    if (m_ptrProcMng) m_ptrProcMng->heartbeat();
    m_notify(m_strStatus.empty() ? "WATCHDOG=1" : "WATCHDOG=1\nSTATUS=" + m_strStatus);
}

void CServiceLiveness::becomeReadyIfDue() {
    if (m_bReady || m_bStopping || !m_bRegistered || (m_bCyclesExpected && !m_bCycleAnswered)) {
        return;
    }
    m_bReady = true;
    m_notify(m_strStatus.empty() ? "READY=1" : "READY=1\nSTATUS=" + m_strStatus);
}
