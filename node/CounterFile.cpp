/*
 * Keeps a non-negative count as decimal text in a small file. Each public function builds one
 * CLockedCounter, which opens and locks the file, and does its reading and writing through that
 * object, so that a read and the write resting on it fall under the same lock. The lock goes when
 * the object leaves scope.
 */
#include "node/CounterFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace {

constexpr mode_t kCounterMode = 0660;
// The largest std::int64_t, 9223372036854775807, has 19 digits.
constexpr std::size_t kMostDigits = 19;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The open file, locked for as long as it lives.
class CLockedCounter {
public:
    // O_NOFOLLOW makes the open fail when the path's last component is a symbolic link. A failed
    // lock is turned into a failed open, so opened() answers for both.
    CLockedCounter(const std::string& path, int flags, int lock)
        : m_fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, kCounterMode)) {
        if (m_fd >= 0 && ::flock(m_fd, lock) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~CLockedCounter() {
        if (m_fd >= 0) ::close(m_fd);  // and so unlocked
    }
    CLockedCounter(const CLockedCounter&) = delete;
    CLockedCounter& operator=(const CLockedCounter&) = delete;

    bool opened() const { return m_fd >= 0; }
    // The group may add, whatever the umask was when the file was made.
    bool openToGroup() const { return ::fchmod(m_fd, kCounterMode) == 0; }

    std::optional<std::int64_t> read() const {
        // Room for 19 digits, a newline and one byte more: a read that fills all 21 bytes means
        // the text is too long for a count.
        char text[kMostDigits + 2];
        const ssize_t length = ::pread(m_fd, text, sizeof text, 0);
        if (length <= 0 || static_cast<std::size_t>(length) == sizeof text) return std::nullopt;
        std::int64_t value = 0;
        for (ssize_t i = 0; i < length; ++i) {
            // A newline is accepted as the last byte after at least one digit; a lone newline
            // falls through to the digit check and is refused.
            if (text[i] == '\n' && i + 1 == length && i > 0) break;
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            const int digit = text[i] - '0';
            // Tested before multiplying, since signed overflow is undefined. With value
            // 922337203685477580, a digit 7 still fits and a digit 8 is refused.
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        return value;
    }

    bool write(std::int64_t value) const {
        const std::string text = std::to_string(value) + "\n";
        // The truncation drops what is left of a longer old text: "0\n" written over "1000\n"
        // would otherwise leave "0\n00\n", which read() refuses.
        return ::pwrite(m_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
               ::ftruncate(m_fd, static_cast<off_t>(text.size())) == 0;
    }

private:
    int m_fd;
};

}  // namespace

bool createCounterFile(const std::string& path, std::string& error) {
    // There is no O_TRUNC here, so a count already in the file survives to be read below.
    const CLockedCounter counter(path, O_RDWR | O_CREAT, LOCK_EX);
    if (!counter.opened() || !counter.openToGroup()) {
        error = systemError(path);
        return false;
    }
    if (counter.read()) return true;
    if (!counter.write(0)) {
        error = systemError(path);
        return false;
    }
    return true;
}

bool addToCounterFile(const std::string& path, std::int64_t by, std::string& error) {
    const CLockedCounter counter(path, O_RDWR, LOCK_EX);
    if (!counter.opened()) {
        error = systemError(path);
        return false;
    }
    const std::optional<std::int64_t> count = counter.read();
    if (!count) {
        error = path + " does not hold a count";
        return false;
    }
    // `by` is tested first, which keeps the subtraction from overflowing; the sum is then known to
    // fit.
    if (by <= 0 || *count > std::numeric_limits<std::int64_t>::max() - by) {
        error = path + ": cannot add " + std::to_string(by);
        return false;
    }
    if (!counter.write(*count + by)) {
        error = systemError(path);
        return false;
    }
    return true;
}

std::optional<std::int64_t> readCounterFile(const std::string& path) {
    // A shared lock lets readers run side by side but keeps them out while a writer is between its
    // write and its truncation.
    const CLockedCounter counter(path, O_RDONLY, LOCK_SH);
    if (!counter.opened()) return std::nullopt;
    return counter.read();
}
