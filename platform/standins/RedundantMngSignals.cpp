// The redundancy manager's stand-in: an operator switches the process with a
// signal, SIGUSR1 to master and SIGUSR2 to slave. A thread of the manager takes
// them with sigwait, so both must be blocked in every thread of the process
// (CBaseService::blockServiceSignals does that before any thread starts).
#include "platform/RedundantMng.h"

#include "platform/Logging.h"

#include <boost/make_shared.hpp>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace qor_sys {
namespace {

const int kOk = 0;
const int kFailed = 1;
const int kMasterSignal = SIGUSR1;
const int kSlaveSignal = SIGUSR2;

sigset_t switchSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kMasterSignal);
    sigaddset(&set, kSlaveSignal);
    return set;
}

// Unblocked, a switch signal would end the process instead of reaching sigwait.
bool switchSignalsBlocked() {
    sigset_t current;
    pthread_sigmask(SIG_BLOCK, nullptr, &current);
    return sigismember(&current, kMasterSignal) == 1 && sigismember(&current, kSlaveSignal) == 1;
}

class CRedundantMngSignals : public CRedundantMngInterface {
public:
    ~CRedundantMngSignals() override { unregister(); }

    int setCallback(boost::shared_ptr<CRedundantSwitchInterface> callback) override {
        if (!callback) return kFailed;
        if (!switchSignalsBlocked()) {
            QLOG_ERROR(
                "redundancy manager: SIGUSR1 and SIGUSR2 are not blocked; switches "
                "cannot be taken");
            return kFailed;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ptrCallback = std::move(callback);
        return startThread() ? kOk : kFailed;
    }

    // Not to be called from redundantSwitch(): it waits for the signal thread.
    void unregister() override {
        std::thread signalThread;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            signalThread = std::move(m_thread);
            if (m_ptrStopping) *m_ptrStopping = true;
        }
        if (signalThread.joinable()) {
            // A signal aimed at the thread itself wakes its sigwait; it is not delivered.
            pthread_kill(signalThread.native_handle(), kMasterSignal);
            signalThread.join();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ptrCallback.reset();
    }

private:
    // Called with the mutex held.
    bool startThread() {
        if (m_thread.joinable()) return true;
        // Each thread has its own flag: a thread still being stopped keeps seeing it set.
        m_ptrStopping = std::make_shared<std::atomic<bool>>(false);
        try {
            m_thread = std::thread(&CRedundantMngSignals::takeSignals, this, m_ptrStopping);
        } catch (const std::system_error& e) {
            QLOG_ERROR("redundancy manager: cannot start its thread: %s", e.what());
            return false;
        }
        QLOG_INFO("redundancy manager: kill -USR1 %d switches to master, kill -USR2 %d to slave",
                  static_cast<int>(::getpid()), static_cast<int>(::getpid()));
        return true;
    }

    void takeSignals(std::shared_ptr<const std::atomic<bool>> stopping) {
        const sigset_t set = switchSignals();
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            if (*stopping) return;
            deliver(signal == kMasterSignal);
        }
    }

    void deliver(bool master) {
        boost::shared_ptr<CRedundantSwitchInterface> callback;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            callback = m_ptrCallback;
        }
        if (callback) callback->redundantSwitch(master, !master);
    }

    std::mutex m_mutex;
    boost::shared_ptr<CRedundantSwitchInterface> m_ptrCallback;
    std::shared_ptr<std::atomic<bool>> m_ptrStopping;
    std::thread m_thread;
};

}  // namespace

// One process runs one application here, so the key selects nothing.
boost::shared_ptr<CRedundantMngInterface> getRedundantMngInstance(int /*domainId*/, int /*appId*/,
                                                                  const std::string& /*nodeName*/) {
    return boost::make_shared<CRedundantMngSignals>();
}

}  // namespace qor_sys
