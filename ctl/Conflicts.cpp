/*
 * Groups conflict copies under the file they belong to, prints the groups, and reduces a group to
 * one version. listConflicts takes sizes and times from the disk, formatConflicts turns the result
 * into text, and resolveConflict acts on one entry of it. Resolving picks a version, checks that
 * every path stays in the folder, renames the pick over the original and only then removes the
 * other copies. The choice rests on the times in the entry, which are not read again.
 */
#include "ctl/Conflicts.h"

#include "ctl/FolderPaths.h"

#include "node/ConflictCopies.h"
#include "status/FolderFigures.h"
#include "status/TextTable.h"

#include <sys/stat.h>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The file's modification time as local time text, which sorts as time does.
std::string modifiedText(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::string();
    struct tm local {};
    localtime_r(&status.st_mtime, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Describes one regular file, or gives nothing. symlink_status does not follow a link at the path
// itself, so a symlink, a directory or a vanished file counts as no version.
std::optional<CConflictVersionDTO> version(const fs::path& folder, const std::string& path,
                                           std::optional<std::string> node) {
    std::error_code error;
    const fs::path file = folder / path;
    if (!fs::is_regular_file(fs::symlink_status(file, error))) return std::nullopt;
    CConflictVersionDTO found;
    found.path = path;
    found.node = std::move(node);
    found.size = static_cast<std::int64_t>(fs::file_size(file, error));
    found.modified = modifiedText(file);
    return found;
}

// An id without a known name stands for itself, so a copy is still told apart from the current
// file, whose node is null.
std::optional<std::string> nodeOf(const std::string& shortId,
                                  const std::map<std::string, std::string>& names) {
    const auto name = names.find(shortId);
    return name == names.end() ? shortId : name->second;
}

// The version `keep` names: "current", "newest", or a copy by path or file name.
std::optional<std::string> chosenVersion(const CConflictDTO& conflict, const std::string& keep) {
    if (keep == "current") return std::string("current");
    if (keep == "newest") {
        // The current file starts as the newest and a copy must be strictly later to displace it,
        // so the current file wins a tie. With current at 10:00:00 and copies at 10:00:00 and
        // 10:05:00, the second copy is chosen. Without a current file the first copy is the
        // starting point, whatever its time. With no copies either, the result is an empty string,
        // which resolveConflict refuses.
        std::string newest = conflict.current ? std::string("current") : std::string();
        std::string newestTime = conflict.current ? conflict.current->modified : std::string();
        for (const CConflictVersionDTO& copy : conflict.copies) {
            if (newest.empty() || copy.modified > newestTime) {
                newest = copy.path;
                newestTime = copy.modified;
            }
        }
        return newest;
    }
    for (const CConflictVersionDTO& copy : conflict.copies) {
        if (copy.path == keep || fs::path(copy.path).filename() == keep) return copy.path;
    }
    return std::nullopt;
}

// Every file the resolution touches must lie in the folder, not elsewhere via a symlink.
bool allInside(const fs::path& folder, const CConflictDTO& conflict) {
    std::vector<std::string> paths{conflict.path};
    for (const CConflictVersionDTO& copy : conflict.copies) paths.push_back(copy.path);
    return std::all_of(paths.begin(), paths.end(), [&](const std::string& path) {
        return landsInFolder(folder / path, folder);
    });
}

}  // namespace

CConflictsDTO listConflicts(const std::map<std::string, std::string>& folders,
                            const std::map<std::string, std::string>& nodeNames,
                            const std::optional<CFolderTallyFileDTO>& live) {
    CConflictsDTO list;
    for (const auto& folder : folders) {
        std::map<std::string, CConflictDTO> byFile;
        for (const SConflictCopy& copy : conflictCopiesOf(live, folder.first, folder.second)) {
            // Keying by the original path joins several copies of one file into a single entry and
            // orders the folder's entries by path.
            CConflictDTO& conflict = byFile[copy.original];
            conflict.folder = folder.first;
            conflict.path = copy.original;
            // A copy the tally still names but that is gone from the disk is left out here.
            if (auto found = version(folder.second, copy.path, nodeOf(copy.shortId, nodeNames))) {
                conflict.copies.push_back(*found);
            }
        }
        for (auto& file : byFile) {
            file.second.current = version(folder.second, file.first, std::nullopt);
            list.conflicts.push_back(std::move(file.second));
        }
    }
    list.count = static_cast<std::int64_t>(list.conflicts.size());
    return list;
}

std::string formatConflicts(const CConflictsDTO& conflicts) {
    std::string text = std::to_string(conflicts.count) + " file" +
                       (conflicts.count == 1 ? "" : "s") + " with conflict copies\n";
    for (const CConflictDTO& conflict : conflicts.conflicts) {
        text += conflict.folder + "/" + conflict.path + "\n";
        CTextTable table("  ");
        table.addRow({"VERSION", "BY", "SIZE", "MODIFIED"});
        if (conflict.current) {
            table.addRow({"current", "-", std::to_string(conflict.current->size),
                          conflict.current->modified});
        }
        for (const CConflictVersionDTO& copy : conflict.copies) {
            table.addRow(
                {copy.path, copy.node.value_or("-"), std::to_string(copy.size), copy.modified});
        }
        text += table.format();
    }
    return text;
}

bool resolveConflict(const std::string& folderDir, const CConflictDTO& conflict,
                     const std::string& keep, SResolved& resolved, std::string& error) {
    if (keep == "current" && !conflict.current) {
        // Keeping a file that is gone would remove every version of it.
        error = conflict.path + " itself is gone: keep newest or one of its copies";
        return false;
    }
    const std::optional<std::string> chosen = chosenVersion(conflict, keep);
    if (!chosen || chosen->empty()) {
        error = keep + " is no conflict copy of " + conflict.path;
        return false;
    }
    const fs::path folder(folderDir);
    // The whole group is checked before the first change, so a path that leads outside stops the
    // command while every file is still in place.
    if (!allInside(folder, conflict)) {
        error = conflict.path + ": it or a copy would lie outside the folder (through a symlink)";
        return false;
    }
    std::error_code failure;
    // A POSIX rename replaces an existing target in one step, so the path is not left without a
    // file in between. For "current" there is nothing to move and `failure` stays clear.
    if (*chosen != "current") fs::rename(folder / *chosen, folder / conflict.path, failure);
    if (failure) {
        error =
            "cannot put " + *chosen + " in place of " + conflict.path + ": " + failure.message();
        return false;
    }
    resolved.kept = *chosen;
    for (const CConflictVersionDTO& copy : conflict.copies) {
        if (copy.path == *chosen) continue;
        // remove() does not treat a missing file as an error, so a copy that vanished in the
        // meantime is still reported as removed.
        fs::remove(folder / copy.path, failure);
        if (failure) {
            error = "cannot remove " + copy.path + ": " + failure.message();
            return false;
        }
        resolved.removed.push_back(copy.path);
    }
    return true;
}
