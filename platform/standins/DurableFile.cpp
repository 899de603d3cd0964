#include "DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace standins {
namespace {

// Group-readable for monitoring, nothing for other users; set explicitly, so the
// process's umask (which Syncthing inherits) can stay as it is.
const mode_t kFileMode = 0640;

bool failWith(std::string& error, const std::string& what) {
    error = what + ": " + std::strerror(errno);
    return false;
}

bool writeAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A file that cannot be synchronised (a FIFO, say) is as durable as it gets.
bool syncToDisk(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

// Puts a rename or a new entry of the directory on disk.
bool syncDirectoryOf(const std::string& path) {
    const std::string dir = std::filesystem::path(path).parent_path().string();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Writes, syncs when `sync` says so and closes `fd`; `name` is for the error text.
bool writeSyncClose(int fd, const std::string& name, const std::string& content, bool sync,
                    std::string& error) {
    bool ok = writeAll(fd, content) && (!sync || syncToDisk(fd));
    if (!ok) failWith(error, "cannot write " + name);
    if (::close(fd) != 0 && ok) ok = failWith(error, "cannot write " + name);
    return ok;
}

// A temporary file beside `path` is written, put on disk when `sync` says so and
// renamed over `path`.
bool replaceWhole(const std::string& path, const std::string& content, bool sync,
                  std::string& error) {
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return failWith(error, "cannot create " + temp);
    (void)::fchmod(fd, kFileMode);  // on failure mkostemp's 0600 stays, private enough
    bool ok = writeSyncClose(fd, temp, content, sync, error);
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = failWith(error, "cannot rename " + temp + " to " + path);
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    return !sync || syncDirectoryOf(path) ||
           failWith(error, "cannot sync the directory of " + path);
}

}  // namespace

bool replaceFileDurably(const std::string& path, const std::string& content, std::string& error) {
    return replaceWhole(path, content, true, error);
}

bool replaceFileUnsynced(const std::string& path, const std::string& content, std::string& error) {
    return replaceWhole(path, content, false, error);
}

// A failed append is cut off again, so that retrying it does not leave a part twice.
bool appendFileDurably(const std::string& path, const std::string& content, std::string& error) {
    const bool created = ::access(path.c_str(), F_OK) != 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd < 0) return failWith(error, "cannot open " + path);
    (void)::fchmod(fd, kFileMode);  // also narrows a file made by an older version
    const off_t before = ::lseek(fd, 0, SEEK_END);
    if (!writeAll(fd, content) || !syncToDisk(fd)) {
        failWith(error, "cannot write " + path);
        if (before >= 0 && ::ftruncate(fd, before) != 0) error += ", and the part written stays";
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0) return failWith(error, "cannot write " + path);
    return !created || syncDirectoryOf(path) ||
           failWith(error, "cannot sync the directory of " + path);
}

}  // namespace standins
