// The test executable blocks SIGUSR1 and SIGUSR2 in every thread (see
// PlatformTestMain.cpp); a signal sent to the process then waits for the
// manager's sigwait.
#include "platform/RedundantMng.h"

#include "Eventually.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using platformtests::eventually;
using std::chrono::milliseconds;

// One call as it arrived, with the thread it arrived on, so that a test can tell the manager's
// thread from its own.
struct Switch {
    bool master;
    bool slave;
    std::thread::id thread;
};

// Keeps the calls in order. redundantSwitch() runs on the manager's thread while the test polls
// switches(), so both take the mutex and the reader gets a copy it can examine without the lock.
class RecordingSwitch : public qor_sys::CRedundantSwitchInterface {
public:
    int redundantSwitch(bool master, bool slave) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_switches.push_back({master, slave, std::this_thread::get_id()});
        return 0;
    }

    std::vector<Switch> switches() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_switches;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Switch> m_switches;
};

// Linux lists one directory per live thread under /proc/self/task, so the number of entries is the
// number of threads in this process.
size_t threadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

// sigpending() reports a signal only while it is blocked and nobody has accepted it. A true result
// after kill() therefore means that no thread was waiting in sigwait to take it.
bool pendingForProcess(int signal) {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, signal) == 1;
}

// Takes a signal left pending so that it cannot reach a later test.
void discardPending(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // The zero timeout turns the wait into a poll: it returns -1 as soon as nothing is pending,
    // which ends the loop.
    const timespec now{0, 0};
    while (sigtimedwait(&set, nullptr, &now) == signal) {
    }
}

class RedundantMngSignalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_manager = qor_sys::getRedundantMngInstance(1, 1, "node1");
        ASSERT_TRUE(m_manager);
    }

    boost::shared_ptr<qor_sys::CRedundantMngInterface> m_manager;
    boost::shared_ptr<RecordingSwitch> m_switch = boost::make_shared<RecordingSwitch>();
};

struct SignalCase {
    const char* name;
    int signal;
    bool master;
    bool slave;
};

// gtest prints a parameter in its messages; the name says which case failed.
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class RedundantMngSignalCaseTest : public RedundantMngSignalsTest,
                                   public ::testing::WithParamInterface<SignalCase> {};

TEST_P(RedundantMngSignalCaseTest, SignalBecomesASwitchOnTheManagersThread) {
    ASSERT_EQ(0, m_manager->setCallback(m_switch));
    ASSERT_EQ(0, ::kill(::getpid(), GetParam().signal));
    ASSERT_TRUE(eventually([&] { return !m_switch->switches().empty(); }, milliseconds(5000)));

    // unregister() comes before the list is read, so that a switch wrongly reported while the
    // manager's thread is being woken to stop would appear as a second entry.
    m_manager->unregister();
    const std::vector<Switch> switches = m_switch->switches();
    ASSERT_EQ(1u, switches.size()) << "exactly one switch, and none for the wake-up at unregister";
    EXPECT_EQ(GetParam().master, switches[0].master);
    EXPECT_EQ(GetParam().slave, switches[0].slave);
    EXPECT_NE(std::this_thread::get_id(), switches[0].thread);
}

INSTANTIATE_TEST_SUITE_P(Signals, RedundantMngSignalCaseTest,
                         ::testing::Values(SignalCase{"SIGUSR1", SIGUSR1, true, false},
                                           SignalCase{"SIGUSR2", SIGUSR2, false, true}),
                         [](const ::testing::TestParamInfo<SignalCase>& param) {
                             return param.param.name;
                         });

TEST_F(RedundantMngSignalsTest, AfterUnregisterSignalsAreNoLongerTaken) {
    // Counted after SetUp() has created the manager, so the one extra thread expected below
    // belongs to setCallback().
    const size_t threadsBefore = threadCount();
    ASSERT_EQ(0, m_manager->setCallback(m_switch));
    EXPECT_EQ(threadsBefore + 1, threadCount());
    m_manager->unregister();
    // Polled, because a thread's entry in /proc can outlast the call that ended the thread by a
    // moment.
    EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore; }, milliseconds(5000)));
    ASSERT_EQ(0, ::kill(::getpid(), SIGUSR2));
    EXPECT_TRUE(pendingForProcess(SIGUSR2)) << "a thread still takes the signals";
    // Must happen before the test ends: the signal stays pending for the process, and the next
    // manager to wait for it would report a switch nobody asked for.
    discardPending(SIGUSR2);
    EXPECT_TRUE(m_switch->switches().empty());
}

TEST_F(RedundantMngSignalsTest, DestroyingTheManagerStopsItsThread) {
    const size_t threadsBefore = threadCount();
    ASSERT_EQ(0, m_manager->setCallback(m_switch));
    // Drops the fixture's reference without calling unregister(), so destruction alone has to end
    // the thread.
    m_manager.reset();
    EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore; }, milliseconds(5000)));
    ASSERT_EQ(0, ::kill(::getpid(), SIGUSR1));
    EXPECT_TRUE(pendingForProcess(SIGUSR1));
    discardPending(SIGUSR1);
    EXPECT_TRUE(m_switch->switches().empty());
}

// With the signals deliverable to some thread, a switch would kill the process.
TEST_F(RedundantMngSignalsTest, RefusesACallerThatDoesNotBlockTheSignals) {
    int result = 0;
    // A signal mask belongs to a thread, so unblocking in a separate one leaves the test's own
    // mask as it was. One of the two signals left open is enough for a refusal. The result is read
    // after join(), which makes the plain int sufficient.
    std::thread unblocked([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        result = m_manager->setCallback(m_switch);
    });
    unblocked.join();
    EXPECT_NE(0, result);
}

}  // namespace
