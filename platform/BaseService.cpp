/*
 * Runs a service from start to stop on the main thread while a second thread waits for termination
 * signals. A signal ends in shutdown(), which sets a flag under the mutex and wakes the main
 * thread. The signals must be blocked before any thread exists, or one could be delivered to a
 * thread that does not wait for it and end the process.
 */
#include "BaseService.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <initializer_list>

namespace qor_public {
namespace {

sigset_t sigsetOf(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals) sigaddset(&set, signal);
    return set;
}

}  // namespace

CBaseService::CBaseService() = default;

CBaseService::~CBaseService() { stopSignalThread(); }

void CBaseService::blockServiceSignals() {
    const sigset_t set = sigsetOf({SIGTERM, SIGINT, SIGUSR1, SIGUSR2});
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool CBaseService::shutdown() {
    {
        // Set under the mutex, so the waiter cannot miss it between testing the flag and going to
        // sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bShutdown = true;
    }
    m_cvShutdown.notify_all();
    return true;
}

void CBaseService::fail() {
    // Set before shutdown() wakes main(), which reads it for the exit code.
    m_bFailed = true;
    shutdown();
}

void CBaseService::handleInterrupt(int /*signal*/) { shutdown(); }

void CBaseService::waitForShutdown() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_cvShutdown.wait_for(lock, std::chrono::seconds(1), [this] { return m_bShutdown; })) {
        // Released so that whileWaiting() may itself call shutdown() or fail(), which take this
        // mutex.
        lock.unlock();
        whileWaiting();
        lock.lock();
    }
}

void CBaseService::enableInterrupt() {
    if (m_signalThread.joinable()) return;
    m_signalThread = std::thread([this] {
        // SIGUSR1 and SIGUSR2 are left to the redundancy manager's thread.
        const sigset_t set = sigsetOf({SIGTERM, SIGINT});
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            if (m_bSignalThreadStopping) return;
            handleInterrupt(signal);
        }
    });
}

void CBaseService::interrupt() { handleInterrupt(SIGTERM); }

void CBaseService::stopSignalThread() {
    if (!m_signalThread.joinable()) return;
    // Set before the signal is sent, so the woken thread returns instead of handling it as a
    // request to stop.
    m_bSignalThreadStopping = true;
    // A signal aimed at this thread wakes its sigwait.
    pthread_kill(m_signalThread.native_handle(), SIGTERM);
    m_signalThread.join();
}

int CBaseService::main(int& argc, char* argv[]) {
    blockServiceSignals();
    enableInterrupt();
    int exitCode = 0;
    if (!start(argc, argv, exitCode)) {
        // stop() also runs after a failed start, so it has to cope with a service that is only
        // partly up.
        stop();
        stopSignalThread();
        return 1;
    }
    waitForShutdown();
    stop();
    stopSignalThread();
    return m_bFailed ? 1 : 0;
}

}  // namespace qor_public
