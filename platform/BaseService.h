// Service framework: start, wait for a shutdown request or a termination signal,
// stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qor_public {

class CBaseService {
public:
    CBaseService();
    virtual ~CBaseService();

    CBaseService(const CBaseService&) = delete;
    CBaseService& operator=(const CBaseService&) = delete;

    // Asks the service to end; main() then calls stop(). Safe from any thread.
    virtual bool shutdown();
    // The same for a service that cannot go on: main() returns 1 after the stop, so its
    // supervisor starts it again.
    void fail();
    // Called on the signal thread for SIGTERM and SIGINT.
    virtual void handleInterrupt(int signal);

    virtual bool start(int argc, char* argv[], int& exitCode) = 0;
    virtual bool stop() = 0;

    // Blocks until shutdown() has been called, calling whileWaiting() about once a second.
    virtual void waitForShutdown();
    // Starts the thread that turns SIGTERM and SIGINT into handleInterrupt().
    virtual void enableInterrupt();
    // Same as a SIGTERM.
    virtual void interrupt();

    // Blocks SIGTERM, SIGINT, SIGUSR1 and SIGUSR2 in every thread (they are taken by
    // sigwait on dedicated threads), calls start(); on failure calls stop() and
    // returns 1; otherwise waits for shutdown, calls stop() and returns 0, or 1 after
    // fail().
    int main(int& argc, char* argv[]);

    // Blocks the signals the platform handles on threads of its own. Must run
    // before any thread is created so that every thread inherits the mask.
    static void blockServiceSignals();

protected:
    // On the main thread while it waits for the stop, about once a second.
    virtual void whileWaiting() {}

private:
    void stopSignalThread();

    std::mutex m_mutex;
    std::condition_variable m_cvShutdown;
    bool m_bShutdown = false;
    std::atomic<bool> m_bFailed{false};
    std::atomic<bool> m_bSignalThreadStopping{false};
    std::thread m_signalThread;
};

}  // namespace qor_public
