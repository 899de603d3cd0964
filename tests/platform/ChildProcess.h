// A child process whose standard output the test reads line by line. The
// destructor kills and reaps it, whatever state the test left it in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace platformtests {

class ChildProcess {
public:
    // Where the child's standard error goes. A child that outlives a test that crashed
    // and still holds the test's standard error keeps ctest waiting for its end.
    enum class Stderr { Inherit, Discard };

    // Starts argv[0] (a path) with the given arguments; throws when it cannot.
    explicit ChildProcess(const std::vector<std::string>& argv, Stderr stderrTo = Stderr::Inherit);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // The next line the child wrote, without its newline; false at end of output or
    // when no whole line came within `timeout`.
    bool readLine(std::string& line, std::chrono::milliseconds timeout);
    // The child's exit code, 128 + the signal's number when a signal ended it; false
    // when it did not end within `timeout`.
    bool waitForExit(int& exitCode, std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL when it has not ended within `grace`; reaps it.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

private:
    bool reap(int options);

    pid_t m_pid = -1;
    int m_nStatus = 0;
    bool m_bReaped = false;
    int m_fdOutput = -1;
    std::string m_strPending;
};

}  // namespace platformtests
