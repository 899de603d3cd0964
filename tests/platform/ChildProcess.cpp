/*
 * Starts a program with its standard output on a pipe, hands that output over line by line and
 * makes sure the process is reaped. Bytes read past a newline wait in m_strPending for the next
 * readLine. waitForExit and stop both go through reap, which keeps the exit status, so they can be
 * called in either order.
 */
#include "ChildProcess.h"

#include "Eventually.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace platformtests {

using Clock = std::chrono::steady_clock;

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Stderr stderrTo) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on standard output does not carry O_CLOEXEC, so it survives the exec while the
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (stderrTo == Stderr::Discard) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The test process blocks signals its threads take with sigwait; a child must
    // not inherit that.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // posix_spawn returns the error number and does not report it through errno, so the message is
    // built from the result.
    const int failed = ::posix_spawn(&m_pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_fdOutput = fds[0];
    // No destructor runs when a constructor throws, so the read end is closed here.
    if (failed != 0) {
        ::close(m_fdOutput);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
    }
}

ChildProcess::~ChildProcess() {
    stop();
    ::close(m_fdOutput);
}

// Looks in the buffer before the clock, so a line already received is returned even with a zero
// timeout. If "a\nb" arrives, the call returns "a" and keeps "b" until its newline comes. The
// deadline covers all rounds together.
bool ChildProcess::readLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const size_t end = m_strPending.find('\n');
        if (end != std::string::npos) {
            line = m_strPending.substr(0, end);
            m_strPending.erase(0, end + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{m_fdOutput, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[512];
        const ssize_t n = ::read(m_fdOutput, buffer, sizeof buffer);
        if (n <= 0) return false;
        m_strPending.append(buffer, static_cast<size_t>(n));
    }
}

// Once waitpid has collected the child, its pid may be reused, so it is not asked again.
bool ChildProcess::reap(int options) {
    if (!m_bReaped && ::waitpid(m_pid, &m_nStatus, options) == m_pid) m_bReaped = true;
    return m_bReaped;
}

bool ChildProcess::waitForExit(int& exitCode, std::chrono::milliseconds timeout) {
    if (!eventually([this] { return reap(WNOHANG); }, timeout)) return false;
    // A child ended by SIGTERM (15) gives 143.
    exitCode = WIFEXITED(m_nStatus) ? WEXITSTATUS(m_nStatus) : 128 + WTERMSIG(m_nStatus);
    return true;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    // A collected child must not be signalled, as its pid may belong to another process; this also
    // makes a repeated stop harmless.
    if (reap(WNOHANG)) return;
    ::kill(m_pid, SIGTERM);
    if (eventually([this] { return reap(WNOHANG); }, grace)) return;
    ::kill(m_pid, SIGKILL);
    reap(0);
}

}  // namespace platformtests
