// Blocks SIGUSR1 and SIGUSR2 before any thread exists, as the service framework
// does, so that a test can send them to the process and only the redundancy
// manager's sigwait takes them.
#include <gtest/gtest.h>
#include <signal.h>

int main(int argc, char** argv) {
    sigset_t switchSignals;
    sigemptyset(&switchSignals);
    sigaddset(&switchSignals, SIGUSR1);
    sigaddset(&switchSignals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &switchSignals, nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
