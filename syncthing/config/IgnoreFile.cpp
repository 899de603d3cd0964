/*
 * Replaces the ignore file in one step: the content goes to a temporary file in the same
 * directory, is flushed, and is then renamed over the old name. Readers therefore see the old file
 * or the new one, never a half-written one, and a failure before the rename leaves the old file in
 * place.
 */
#include "syncthing/config/IgnoreFile.h"

#include "platform/Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const mode_t kIgnoreFileMode = 0644;

// Patterns "a" and "b" give "a\nb\n\n"; an empty list gives a single newline.
std::string contentOf(const std::vector<std::string>& patterns) {
    std::string content;
    for (const std::string& pattern : patterns) content += pattern + '\n';
    return content + '\n';
}

bool writeAll(int fd, const std::string& content) {
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written counts as failure too, or the loop could run for ever.
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

bool isSymlink(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A name Syncthing itself treats as temporary, so a scan never picks it up.
bool writeTemporary(const std::string& dir, const std::string& content, std::string& tempPath) {
    std::string name = dir + "/.syncthing.stignore-XXXXXX.tmp";
    // The 4 is the length of ".tmp"; the call overwrites the X's in name with the characters it
    // chose.
    const int fd = ::mkstemps(&name[0], 4);
    if (fd < 0) return false;
    tempPath = name;
    const bool written =
        ::fchmod(fd, kIgnoreFileMode) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    // close() comes first so that the descriptor is released even when a write failed.
    return ::close(fd) == 0 && written;
}

// The new file replaces whatever has the name, a symbolic link included.
bool replaceIgnoreFile(const std::string& dir, const std::vector<std::string>& patterns) {
    const std::string path = dir + "/.stignore";
    std::string tempPath;
    const bool written = writeTemporary(dir, contentOf(patterns), tempPath);
    if (written && isSymlink(path)) {
        QLOG_WARN("replacing the symbolic link %s with a regular ignore file",
                  qor_public::escapeForLog(path).c_str());
    }
    if (written && ::rename(tempPath.c_str(), path.c_str()) == 0) return true;
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    return false;
}

}  // namespace

bool writeIgnoreFile(const std::string& dir, const std::vector<std::string>& patterns) {
    if (replaceIgnoreFile(dir, patterns)) return true;
    QLOG_ERROR("cannot write syncthing ignore file to dir:%s",
               qor_public::escapeForLog(dir).c_str());
    return false;
}
