#include "PrivateRollingFileAppender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor_public {
namespace {

const mode_t kLogFileMode = 0640;

// Creates `file` with the log's mode when missing, and narrows the mode of one that
// an older version made. Returns `file`.
const std::string& createPrivately(const std::string& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (fd >= 0) {
        (void)::fchmod(fd, kLogFileMode);  // the umask may have narrowed it further
        ::close(fd);
    }
    return file;
}

}  // namespace

// The base constructor opens the file before this class's open() can take part,
// so the file is made first.
CPrivateRollingFileAppender::CPrivateRollingFileAppender(const std::string& file, long maxBytes,
                                                         int backups)
    : log4cplus::RollingFileAppender(createPrivately(file), maxBytes, backups, true, true) {}

void CPrivateRollingFileAppender::open(std::ios_base::openmode mode) {
    createPrivately(filename);
    log4cplus::RollingFileAppender::open(mode);
}

}  // namespace qor_public
