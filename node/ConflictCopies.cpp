/*
 * Finds conflict copies by name alone and works out which file each one belongs to.
 * findConflictCopies walks the folder, turns each regular file's path into a folder-relative one
 * and hands it to parseConflictCopy, which matches the last component against kCopyName and cuts
 * the fields out of the match. The original is not checked to exist.
 */
#include "node/ConflictCopies.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// base, date, time, short id (Syncthing's base32 alphabet), extension. The base is empty
// for a name that is all extension (".bashrc" gives ".sync-conflict-...-<id>.bashrc").
const std::regex kCopyName(R"(^(.*)\.sync-conflict-(\d{8})-(\d{6})-([A-Z2-7]{7})(\.[^.]*)?$)");

bool isSyncthingEntry(const fs::path& name) { return name == ".stfolder" || name == ".stversions"; }

}  // namespace

std::optional<SConflictCopy> parseConflictCopy(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // `dir` keeps its trailing slash, so "a/b.txt" splits into "a/" and "b.txt", and a path
    // without a slash is all name.
    const std::string name = path.substr(dir.size());
    std::smatch match;
    if (!std::regex_match(name, match, kCopyName)) return std::nullopt;
    if (match[1].length() == 0 && match[5].length() == 0) return std::nullopt;  // no name left
    const std::string date = match[2];
    const std::string time = match[3];
    SConflictCopy copy;
    copy.path = path;
    // "a/report.tar.sync-conflict-20270103-195716-ABCDEF2.gz" gives base "report.tar" and
    // extension ".gz", hence "a/report.tar.gz".
    copy.original = dir + match[1].str() + match[5].str();
    copy.madeAt = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2) + " " +
                  time.substr(0, 2) + ":" + time.substr(2, 2) + ":" + time.substr(4, 2);
    copy.shortId = match[4];
    return copy;
}

std::vector<SConflictCopy> findConflictCopies(const std::string& folderDir) {
    std::vector<SConflictCopy> copies;
    std::error_code error;
    fs::recursive_directory_iterator it(folderDir, error);
    // A failed open or step ends the walk, and the copies found up to then are returned.
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        // Depth 0 is the folder's own top level; a directory of the same name further down is
        // walked like others.
        if (it.depth() == 0 && isSyncthingEntry(it->path().filename())) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(error)) continue;
        const std::string relative = it->path().lexically_relative(folderDir).generic_string();
        if (std::optional<SConflictCopy> copy = parseConflictCopy(relative))
            copies.push_back(*copy);
    }
    std::sort(copies.begin(), copies.end(),
              [](const SConflictCopy& a, const SConflictCopy& b) { return a.path < b.path; });
    return copies;
}
