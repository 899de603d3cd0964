// What the running service tells its supervisors: the process manager's heartbeat, and
// systemd's readiness, status line and watchdog (a unit of Type=notify, WatchdogSec=).
//
// Ready once start-up has reported the service running and, on a node that
// synchronises, the manager thread has ended a first cycle in which Syncthing answered
// (the bus was connected before start-up got that far). The beats come from the
// manager thread's cycles, so that systemd restarts a service whose manager thread has
// stopped cycling; on a single node, where there is no such thread, from the main
// thread. At most one beat a second reaches the supervisors, however often it is told.
#pragma once

#include "platform/ProcMng.h"

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

class CServiceLiveness {
public:
    using Clock = std::chrono::steady_clock;
    // Sends newline-separated assignments to the service manager.
    using Notify = std::function<bool(const std::string& assignments)>;

    CServiceLiveness(boost::shared_ptr<qor_sys::CProcMngInterface> procMng, Notify notify,
                     std::function<Clock::time_point()> clock = Clock::now);

    // A manager thread will run cycles: readiness waits for its first, and the main
    // thread's beats no longer count. Before the thread starts.
    void expectCycles();
    // Start-up has reported the service running.
    void registered();
    // The end of a manager-thread cycle; `headline` is the node's verdict in one line.
    void cycled(bool syncthingAnswered, const std::string& headline);
    // The manager thread waits on Syncthing within a cycle.
    void waiting();
    // The main thread waits for the stop, about once a second.
    void mainThreadWaiting();
    // The stop has begun.
    void stopping();

private:
    // With the mutex held.
    void beat(bool force);
    void becomeReadyIfDue();

    const boost::shared_ptr<qor_sys::CProcMngInterface> m_ptrProcMng;
    const Notify m_notify;
    const std::function<Clock::time_point()> m_clock;
    std::mutex m_mutex;
    bool m_bCyclesExpected = false;
    bool m_bRegistered = false;
    bool m_bCycleAnswered = false;
    bool m_bReady = false;
    bool m_bStopping = false;
    bool m_bBeaten = false;
    Clock::time_point m_lastBeat;
    std::string m_strStatus;
};
