/*
 * Settles whether a file may be kept, then tries one time-stamped name after another until a move
 * succeeds. Only .stversions itself is made before checkPlaces has passed; the directories below
 * it come after. keepFile returns true both for a file it moved and for one that was not there,
 * and only the first sets `keptAs`, by which main decides whether to count it.
 */
#include "kept/KeepFile.h"

#include "ctl/FolderPaths.h"
#include "kept/KeptName.h"
#include "kept/KeptVersions.h"
#include "kept/MoveWithoutReplacing.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Enough for any burst of one path within the same moment; beyond it something is wrong.
const int kMostTries = 1000;

bool checkPlaces(const fs::path& folder, const fs::path& source, const fs::path& keptDir,
                 const fs::path& target, std::string& error) {
    std::error_code failure;
    if (fs::is_symlink(fs::symlink_status(keptDir, failure))) {
        error = keptDir.string() + " is a symlink";
    } else if (!landsInFolder(source, folder)) {
        error = source.string() + " lies outside the folder (through a symlink)";
    } else if (!landsInFolder(target, keptDir)) {
        error = target.parent_path().string() + " lies outside " + keptDir.string();
    }
    // `error` must be empty on entry: it doubles as the result, so text left in it would read as a
    // failed check.
    return error.empty();
}

}  // namespace

bool keepFile(const std::string& folderDir, const std::string& path, std::int64_t nowMs,
              std::string& keptAs, std::string& error) {
    if (!isFolderRelativePath(path)) {
        error = path + ": not a path inside the folder";
        return false;
    }
    const fs::path folder(folderDir);
    const fs::path source = folder / path;
    std::error_code failure;
    // symlink_status does not follow a link in the last part of the path, so a symlink is refused
    // below even when it points to a regular file.
    const fs::file_type type = fs::symlink_status(source, failure).type();
    if (type == fs::file_type::not_found) return true;
    if (type != fs::file_type::regular) {
        error = source.string() + " is not a regular file";
        return false;
    }
    const fs::path keptDir = folder / kKeptDir;
    const fs::path relative = fs::path(path);
    fs::create_directory(keptDir, failure);
    if (!checkPlaces(folder, source, keptDir, keptDir / relative, error)) return false;
    fs::create_directories((keptDir / relative).parent_path(), failure);
    // If the name ending in 123 ms is taken, the second try asks for 124.
    for (int tries = 0; !failure && tries < kMostTries; ++tries) {
        const fs::path name = relative.parent_path() /
                              keptFileName(relative.filename().string(), nowMs + tries);
        switch (moveWithoutReplacing(source, keptDir / name, failure)) {
            case MoveResult::Moved:
                keptAs = name.generic_string();
                return true;
            case MoveResult::Taken:
                continue;
            case MoveResult::Failed:
                // This leaves only the switch; the loop ends because Failed sets `failure`, which
                // Taken leaves clear.
                break;
        }
    }
    error = source.string() + " cannot be kept in " + keptDir.string() + ": " +
            (failure ? failure.message() : "every name is taken");
    return false;
}
