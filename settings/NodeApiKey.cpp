/*
 * Settles which API key the node uses: one already set in the settings wins, otherwise the key
 * kept in the node's key file is read, or made first when the caller asks for it. Creating and
 * reading are tied together: createKey turns to readKey when it finds the file already there, so a
 * key on disk is kept and not replaced.
 */
#include "settings/NodeApiKey.h"

#include "platform/FileUtil.h"
#include "platform/RandomText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantrel {
namespace {

// 32 characters of 62: about 190 bits.
const std::size_t kKeyLength = 32;
const char* const kKeyAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool readKey(const std::string& path, std::string& key, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    // Two bytes more than a key: one for the newline createKey adds, one so that longer content
    // shows. 32 characters, a newline and an 'x' fill all 34 bytes and fail the check below.
    char buffer[kKeyLength + 2];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.size() != kKeyLength || text.find_first_not_of(kKeyAlphabet) != std::string::npos) {
        error = path + ": not a key made by this service";
        return false;
    }
    key = text;
    return true;
}

// O_EXCL: of two services started at once on one root, one makes the key.
bool createKey(const std::string& path, std::string& key, std::string& error) {
    const std::string made = qor_public::randomText(kKeyLength, kKeyAlphabet);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0) {
        if (errno == EEXIST) return readKey(path, key, error);
        error = path + ": cannot be created: " + std::strerror(errno);
        return false;
    }
    const std::string line = made + "\n";
    const bool written =
        ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    // A partly written file must not stay: later starts would find it, take the reading path and
    // refuse it.
    if (!written) {
        ::unlink(path.c_str());
        error = path + ": cannot be written";
        return false;
    }
    key = made;
    return true;
}

std::string nodeApiKeyPath() { return qor_public::CFileUtil::getNodeLayout().apiKeyFile(); }

}  // namespace

bool resolveNodeApiKey(SServiceSettings& settings, bool create, std::string& error) {
    if (settings.apiKeySet) return true;
    // Made with the service's own mode.
    if (create) qor_public::CFileUtil::makeDataDir(qor_public::CFileUtil::getNodeLayout().runDir());
    const std::string path = nodeApiKeyPath();
    struct stat info {};
    // lstat looks at a symbolic link itself, so a dangling link counts as present and goes to
    // readKey, whose O_NOFOLLOW refuses it. Failures other than ENOENT go there too, so that open
    // reports them.
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
        if (create) return createKey(path, settings.apiKey, error);
        error = path + ": no API key yet (the service makes it at its first start)";
        return false;
    }
    return readKey(path, settings.apiKey, error);
}

}  // namespace vantrel
