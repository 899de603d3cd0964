/*
 * Finds the holder of a lock by matching the file's device and inode from stat against the lines
 * of the kernel's lock table, so the file itself is never opened. findFlockHolderOf gets hold of
 * both, and findFlockHolder does the matching on a stream.
 */
#include "status/InstanceLockProbe.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

const char* const kLocksFile = "/proc/locks";

// "<id>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> <start> <end>", the
// device numbers in hex. A waiter has "->" after the id.
struct SLockLine {
    std::string kind;
    int64_t pid = 0;
    unsigned devMajor = 0;
    unsigned devMinor = 0;
    uint64_t inode = 0;
};

// For "1: FLOCK ADVISORY WRITE 812 fd:01:1234 0 EOF" the pid is 812, the device 253:1 and the
// inode 1234. A waiter has "->" where the kind would stand, so it is refused here.
bool parseLockLine(const std::string& line, SLockLine& lock) {
    std::istringstream fields(line);
    std::string id, mode, access, file;
    if (!(fields >> id >> lock.kind) || lock.kind == "->") return false;
    if (!(fields >> mode >> access >> lock.pid >> file)) return false;
    return std::sscanf(file.c_str(), "%x:%x:%" SCNu64, &lock.devMajor, &lock.devMinor,
                       &lock.inode) == 3;
}

}  // namespace

std::optional<int64_t> findFlockHolder(std::istream& locks, dev_t device, ino_t inode) {
    std::string line;
    while (std::getline(locks, line)) {
        SLockLine lock;
        // An inode number is unique only within its file system, so the device must match too.
        if (parseLockLine(line, lock) && lock.kind == "FLOCK" && lock.inode == inode &&
            lock.devMajor == major(device) && lock.devMinor == minor(device)) {
            return lock.pid;
        }
    }
    return std::nullopt;
}

bool findFlockHolderOf(const std::string& path, std::optional<int64_t>& holder,
                       std::string& error) {
    // Cleared first, so that a missing file or a failure leaves no earlier pid behind.
    holder.reset();
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) {
        if (errno == ENOENT) return true;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::ifstream locks(kLocksFile);
    if (!locks) {
        error = std::string(kLocksFile) + ": " + std::strerror(errno);
        return false;
    }
    holder = findFlockHolder(locks, file.st_dev, file.st_ino);
    return true;
}
