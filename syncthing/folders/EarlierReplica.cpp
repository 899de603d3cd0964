/*
 * Moves the files a folder held before a given time into its .stversions directory, and can undo
 * that. The tree is listed in full before anything is renamed, so the walk does not run over a
 * changing tree. A file that cannot be moved is logged and counted without stopping the others.
 * The moves that succeeded are returned, and putEarlierReplicaBack() needs exactly that list to
 * reverse them.
 */
#include "syncthing/folders/EarlierReplica.h"

#include "platform/Logging.h"
#include "syncthing/folders/IgnoredPaths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::set<std::string> kSyncthingEntries{".stfolder", ".stignore", ".stversions"};
const char* const kKeptDir = ".stversions";

struct SEntry {
    fs::path path;
    std::string relative;
};

struct SReplica {
    std::vector<SEntry> files;  // and symbolic links, and anything else not a directory
    std::vector<SEntry> dirs;   // parents before their children
};

using TimePoint = std::chrono::system_clock::time_point;

// To the nanosecond: a file written in the second the service started is no earlier file.
TimePoint modifiedAt(const fs::path& path) {
    struct stat info {};
    // lstat dates a symbolic link by its own time, not its target's. A failed call gives the
    // epoch, which sorts before any present-day start.
    if (::lstat(path.c_str(), &info) != 0) return TimePoint();
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

SReplica earlierEntries(const fs::path& root, TimePoint startedAt) {
    const CIgnoredPaths ignores = CIgnoredPaths::ofFolder(root.string());
    SReplica replica;
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                        error);
    // A failed increment ends the walk; what was listed up to then is still returned and moved.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path path = it->path();
        const std::string relative = path.lexically_relative(root).generic_string();
        const bool syncthingOwn = it.depth() == 0 && kSyncthingEntries.count(relative) != 0;
        // A link to a directory counts as a file here: the link itself is moved and its target is
        // not entered.
        const bool dir = it->is_directory(error) && !it->is_symlink(error);
        if (syncthingOwn || ignores.ignored(relative)) {
            // Without this the walk would go down into .stversions, whose contents have relative
            // paths that are not in kSyncthingEntries, and would list the kept files to be moved
            // again.
            if (dir) it.disable_recursion_pending();
            continue;
        }
        if (dir) {
            replica.dirs.push_back({path, relative});
        } else if (modifiedAt(path) < startedAt) {  // not a write since the start
            replica.files.push_back({path, relative});
        }
    }
    return replica;
}

std::string versionTag(std::time_t at) {
    std::tm local {};
    localtime_r(&at, &local);
    char tag[32];
    std::strftime(tag, sizeof tag, "~%Y%m%d-%H%M%S", &local);
    return tag;
}

bool present(const fs::path& path) {
    std::error_code error;
    // symlink_status sees a dangling link as present, so its name is not taken for free and
    // overwritten by a rename.
    return fs::exists(fs::symlink_status(path, error));
}

// The kept name of `relative`: its own, or with the version tag where that is taken.
fs::path keptName(const fs::path& kept, const std::string& relative, std::time_t now) {
    const fs::path plain = kept / relative;
    if (!present(plain)) return plain;
    const std::string stem = plain.stem().string();
    const std::string extension = plain.extension().string();
    const std::string tag = versionTag(now);
    fs::path tagged = plain.parent_path() / (stem + tag + extension);
    // rename replaces an existing file silently, so a free name must be found first. If
    // a/report.txt and its tagged name are both taken, the next tries put -2, -3 and so on between
    // the tag and .txt.
    for (int n = 2; present(tagged); ++n) {
        tagged = plain.parent_path() / (stem + tag + "-" + std::to_string(n) + extension);
    }
    return tagged;
}

void touch(const fs::path& path) {
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ::utimensat(AT_FDCWD, path.c_str(), now, AT_SYMLINK_NOFOLLOW);
}

bool moveInto(const fs::path& kept, const SEntry& file, std::time_t now, SMovedAside& moved) {
    const fs::path target = keptName(kept, file.relative, now);
    std::error_code error;
    // Read before the rename, after which the old path is gone. Links count as 0 bytes.
    const std::uintmax_t size =
        fs::is_regular_file(fs::symlink_status(file.path, error)) ? fs::file_size(file.path, error)
                                                                  : 0;
    fs::create_directories(target.parent_path(), error);
    // This overwrites any error of create_directories; if the parent is missing, the rename fails
    // itself and reports it.
    fs::rename(file.path, target, error);
    if (error) {
        QLOG_ERROR("cannot keep %s aside in %s: %s", file.path.c_str(), kKeptDir,
                   error.message().c_str());
        return false;
    }
    // A rename keeps the old modification time, so the new one has to be set afterwards; for a
    // link it is set on the link itself.
    touch(target);
    // file_size returns the largest value on failure, which would wrap the sum.
    moved.bytes += size == static_cast<std::uintmax_t>(-1) ? 0 : size;
    moved.moves.push_back({file.path.string(), target.string()});
    return true;
}

}  // namespace

SMovedAside moveEarlierReplicaAside(const std::string& dir, TimePoint startedAt) {
    const fs::path root(dir);
    const fs::path kept = root / kKeptDir;
    const SReplica replica = earlierEntries(root, startedAt);
    // Taken once, so all files of one move carry the same version tag.
    const std::time_t now = std::time(nullptr);
    SMovedAside moved;
    for (const SEntry& file : replica.files) {
        if (moveInto(kept, file, now, moved)) {
            ++moved.files;
        } else {
            ++moved.failures;
        }
    }
    // Emptied directories would go out as new ones: deepest first, only the empty ones.
    for (auto it = replica.dirs.rbegin(); it != replica.dirs.rend(); ++it) {
        std::error_code error;
        // This also removes directories that were empty before the move. One that cannot be read
        // counts as not empty and stays.
        if (fs::is_empty(it->path, error)) fs::remove(it->path, error);
    }
    return moved;
}

std::uint64_t putEarlierReplicaBack(const std::vector<SKeptMove>& moves) {
    std::uint64_t putBack = 0;
    for (const SKeptMove& move : moves) {
        // A file written at the old place since the move wins: renaming over it would destroy it.
        // Its kept copy then stays in .stversions.
        if (present(move.from) || !present(move.to)) continue;
        std::error_code error;
        // The parent may be among the emptied directories removed after the move. The file comes
        // back with the modification time of the move, not its original one.
        fs::create_directories(fs::path(move.from).parent_path(), error);
        fs::rename(move.to, move.from, error);
        if (!error) ++putBack;
    }
    return putBack;
}
