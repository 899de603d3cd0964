#include "SingleProcInstance.h"

#include "FileUtil.h"
#include "Logging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

namespace qor_public {
namespace {

// The key may hold any text (it carries the command line); the lock file's name
// keeps letters, digits, '-', '_' and '.', and writes every other byte as %XX.
std::string lockFileName(const std::string& key) {
    std::string name;
    for (unsigned char c : key) {
        if (std::isalnum(c) || c == '-' || c == '_' || (c == '.' && !name.empty())) {
            name += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            name += escaped;
        }
    }
    return name.substr(0, 200) + ".lock";
}

}  // namespace

bool CSingleProcInstance::hasInstanceRunning(const std::string& key, bool wait) {
    const std::string path =
        CFileUtil::makeDataDir(CFileUtil::getNodeLayout().runDir()) + "/" + lockFileName(key);
    // Deliberately never closed: the lock lives exactly as long as this process.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {  // nowhere to keep a lock: run unguarded rather than not at all
        QLOG_WARN("cannot open the instance lock %s", path.c_str());
        return false;
    }
    const int flags = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
    if (::flock(fd, flags) == 0) return false;
    ::close(fd);
    return true;
}

}  // namespace qor_public
