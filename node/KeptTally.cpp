/*
 * Counts the kept versions whose content is no longer at its place in the folder. tallyKeptFiles
 * walks .stversions, maps each file back to its original path with keptVersionOf, and leaves out
 * those that heldAgainAs finds there unchanged. heldAgain makes the same comparison for a single
 * version.
 */
#include "node/KeptTally.h"

#include <sys/stat.h>
#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// "~YYYYMMDD-HHMMSS" with an optional "-mmm", all of `tag`.
bool isVersionTag(const std::string& tag) {
    // Does no bounds check of its own, so the size test below has to come before its first call.
    const auto digits = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(tag[i]))) return false;
        }
        return true;
    };
    // "~20270103-195716" is 16 characters; "-123" after it makes 20.
    if (tag.size() != 16 && tag.size() != 20) return false;
    if (tag[0] != '~' || tag[9] != '-' || !digits(1, 8) || !digits(10, 6)) return false;
    return tag.size() == 16 || (tag[16] == '-' && digits(17, 3));
}

// Both must be regular files, so a directory or symbolic link at the path does not count as the
// file being back. Times are compared to the nanosecond.
bool sameFile(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool heldAgainAs(const fs::path& folder, const std::string& path, const struct stat& kept) {
    struct stat held {};
    return ::lstat((folder / path).c_str(), &held) == 0 && sameFile(held, kept);
}

}  // namespace

std::string keptVersionOf(const std::string& keptPath) {
    const std::size_t slash = keptPath.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t tilde = keptPath.rfind('~');
    // A tilde before the last slash belongs to a directory name, as in "a~b/report.txt", and marks
    // no version.
    if (tilde == std::string::npos || tilde < nameStart) return keptPath;
    // The tag runs from the last tilde to the next dot or the end. For "notes~old.txt" it is
    // "~old", which is no version tag, so the path comes back unchanged.
    const std::size_t dot = keptPath.find('.', tilde);
    const std::size_t tagEnd = dot == std::string::npos ? keptPath.size() : dot;
    if (!isVersionTag(keptPath.substr(tilde, tagEnd - tilde))) return keptPath;
    return keptPath.substr(0, tilde) + keptPath.substr(tagEnd);
}

bool heldAgain(const fs::path& folder, const std::string& path, const fs::path& version) {
    struct stat kept {};
    return ::lstat(version.c_str(), &kept) == 0 && heldAgainAs(folder, path, kept);
}

std::optional<SKeptTally> tallyKeptFiles(const std::string& folderDir) {
    const fs::path folder(folderDir);
    const fs::path kept = folder / ".stversions";
    SKeptTally tally;
    std::error_code error;
    // symlink_status does not follow links, so a .stversions that is a symbolic link gives a zero
    // tally.
    if (!fs::is_directory(fs::symlink_status(kept, error))) return tally;
    // One lstat of each kept file, one of its path in the folder: 150,000 kept files
    // take a few tenths of a second.
    for (fs::recursive_directory_iterator it(kept, error), end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        struct stat version {};
        // Directories are passed over here, as is a file that went away during the walk.
        if (::lstat(it->path().c_str(), &version) != 0 || !S_ISREG(version.st_mode)) continue;
        const std::string relative = it->path().lexically_relative(kept).generic_string();
        if (heldAgainAs(folder, keptVersionOf(relative), version)) continue;
        ++tally.files;
        tally.bytes += static_cast<std::int64_t>(version.st_size);
    }
    // A failed open or step leaves the iterator at its end and the loop body is not entered again,
    // so this check is what keeps a partial count from being returned as complete.
    if (error) return std::nullopt;
    return tally;
}
