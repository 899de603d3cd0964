/*
 * Carries requests in file names alone: clearRequestName writes the folder id in hex after a fixed
 * prefix, folderOfClearRequest reads it back, and no file is ever opened. takeClearRequests lists
 * the directory and leaves files alone whose names do not decode.
 */
#include "syncthing/ClearRequests.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const kPrefix = "clear-massDeletion.";
const char* const kHexDigits = "0123456789abcdef";

// Lower case only, as clearRequestName writes it; -1 for any other character.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string clearRequestsDir(const std::string& dataDir) { return dataDir + "/run/requests"; }

std::string clearRequestName(const std::string& folderId) {
    std::string name = kPrefix;
    for (const char c : folderId) {
        // Without the cast a byte above 0x7F could be negative and index outside kHexDigits. The
        // id "ab" becomes "6162".
        const auto byte = static_cast<unsigned char>(c);
        name += kHexDigits[byte >> 4];
        name += kHexDigits[byte & 0xF];
    }
    return name;
}

std::optional<std::string> folderOfClearRequest(const std::string& fileName) {
    const std::string prefix = kPrefix;
    if (fileName.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string hex = fileName.substr(prefix.size());
    // An even length ensures that hex[i + 1] exists below.
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::string folder;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        folder += static_cast<char>(high * 16 + low);
    }
    return folder;
}

bool makeClearRequestsDir(const std::string& dataDir) {
    std::error_code error;
    const fs::path dir = clearRequestsDir(dataDir);
    fs::create_directories(dir, error);
    if (error) return false;
    // Set explicitly because the umask applies when the directory is created; one that already
    // existed gets this mode too.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace,
                    error);
    return !error;
}

std::vector<std::string> takeClearRequests(const std::string& dataDir) {
    std::vector<std::string> folders;
    std::error_code error;
    // A directory that cannot be opened sets `error`, and the result is an empty list.
    for (fs::directory_iterator it(clearRequestsDir(dataDir), error), end; !error && it != end;
         it.increment(error)) {
        const std::optional<std::string> folder =
            folderOfClearRequest(it->path().filename().string());
        if (!folder) continue;
        // Kept apart from `error`, where a failed removal would end the loop.
        std::error_code ignored;
        fs::remove(it->path(), ignored);
        folders.push_back(*folder);
    }
    return folders;
}
