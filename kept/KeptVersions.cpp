/*
 * Walks .stversions and turns its regular files into version records, with path and time read from
 * the name or, where that holds no tag, from the file itself. removeKeptBefore builds on
 * scanKeptVersions: it deletes by the `keptAs` the scan recorded, then clears away empty
 * directories. Nothing is cached, so each call reads the disk afresh.
 */
#include "kept/KeptVersions.h"

#include "kept/KeptName.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

const char* const kKeptDir = ".stversions";

namespace {

// The file clock may count from another epoch than the system clock, so the time is carried over
// by its distance from now: a file modified 5000 ms ago gives -5000 plus the system clock's now.
std::int64_t modifiedMs(const fs::directory_entry& entry, std::error_code& error) {
    const fs::file_time_type modified = entry.last_write_time(error);
    const auto sinceEpoch = modified - fs::file_time_type::clock::now() +
                            std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
}

bool readVersion(const fs::directory_entry& entry, const fs::path& keptDir, SKeptVersion& version,
                 std::error_code& error) {
    const fs::path keptAs = entry.path().lexically_relative(keptDir);
    const std::optional<SKeptName> named = parseKeptFileName(keptAs.filename().string());
    version.keptAs = keptAs.generic_string();
    // docs/a~20270103-195716-123.txt gives docs/a.txt here.
    version.path = named ? (keptAs.parent_path() / named->name).generic_string() : version.keptAs;
    version.keptAtMs = named ? named->keptAtMs : modifiedMs(entry, error);
    version.size = static_cast<std::int64_t>(entry.file_size(error));
    return !error;
}

}  // namespace

bool scanKeptVersions(const std::string& folderDir, std::vector<SKeptVersion>& versions,
                      std::string& error) {
    versions.clear();
    const fs::path keptDir = fs::path(folderDir) / kKeptDir;
    std::error_code failure;
    // Links are not followed, so a .stversions that is itself a symlink yields no versions, just
    // like a missing one.
    if (!fs::is_directory(fs::symlink_status(keptDir, failure))) return true;
    for (fs::recursive_directory_iterator it(keptDir, failure), end; !failure && it != end;
         it.increment(failure)) {
        // is_regular_file follows links, hence the second test, which leaves out a symlink to a
        // file.
        if (!it->is_regular_file(failure) || it->is_symlink(failure)) continue;
        SKeptVersion version;
        if (readVersion(*it, keptDir, version, failure)) versions.push_back(version);
    }
    if (failure) {
        error = keptDir.string() + " cannot be read: " + failure.message();
        return false;
    }
    std::sort(versions.begin(), versions.end(), [](const SKeptVersion& a, const SKeptVersion& b) {
        return a.keptAtMs != b.keptAtMs ? a.keptAtMs > b.keptAtMs : a.keptAs < b.keptAs;
    });
    return true;
}

namespace {

// The directories below `keptDir` that hold nothing, deepest first, removed.
void removeEmptyDirs(const fs::path& keptDir) {
    std::vector<fs::path> dirs;
    std::error_code error;
    for (fs::recursive_directory_iterator it(keptDir, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error)) dirs.push_back(it->path());
    }
    // Descending order puts a/b before a, so a parent that held only an empty child is itself
    // empty by the time it is tested.
    std::sort(dirs.rbegin(), dirs.rend());
    for (const fs::path& dir : dirs) {
        if (fs::is_empty(dir, error)) fs::remove(dir, error);
    }
}

}  // namespace

bool removeKeptBefore(const std::string& folderDir, std::int64_t cutoffMs, int& removed,
                      std::string& error) {
    removed = 0;
    std::vector<SKeptVersion> versions;
    if (!scanKeptVersions(folderDir, versions, error)) return false;
    const fs::path keptDir = fs::path(folderDir) / kKeptDir;
    for (const SKeptVersion& version : versions) {
        // A version kept exactly at the cutoff stays.
        if (version.keptAtMs >= cutoffMs) continue;
        std::error_code failure;
        // remove gives false without an error for a file already gone, which is neither counted
        // nor reported. Of several errors the first is kept.
        if (fs::remove(keptDir / version.keptAs, failure)) {
            ++removed;
        } else if (failure && error.empty()) {
            error = (keptDir / version.keptAs).string() + " cannot be removed: " + failure.message();
        }
    }
    if (removed > 0) removeEmptyDirs(keptDir);
    return error.empty();
}
