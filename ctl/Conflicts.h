// vantrel-ctl conflicts and resolve: the files of this node's folders that have
// conflict copies beside them, and keeping one version of such a file.
#pragma once

#include "ctl/CtlNode.h"
#include "node/FolderTallyFile.h"

#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct CConflictVersionDTO {
    std::string path;                 // relative to the folder
    std::optional<std::string> node;  // whose edit it holds; null for the current file
    std::int64_t size = 0;
    std::string modified;  // "YYYY-MM-DD HH:MM:SS", local time
};
BOOST_DESCRIBE_STRUCT(CConflictVersionDTO, (), (path, node, size, modified))

struct CConflictDTO {
    std::string folder;
    std::string path;                            // the file the copies are of
    std::optional<CConflictVersionDTO> current;  // null when the file itself is gone
    std::vector<CConflictVersionDTO> copies;
};
BOOST_DESCRIBE_STRUCT(CConflictDTO, (), (folder, path, current, copies))

struct CConflictsDTO {
    std::int64_t count = 0;
    std::vector<CConflictDTO> conflicts;
};
BOOST_DESCRIBE_STRUCT(CConflictsDTO, (), (count, conflicts))

// The conflicts of the folders (id to directory); `nodeNames` maps short device ids
// to node names. The copies are those `live` (the running service's tally) knows of a
// folder it holds; the others' are looked for in their directories.
CConflictsDTO listConflicts(const std::map<std::string, std::string>& folders,
                            const std::map<std::string, std::string>& nodeNames,
                            const std::optional<CFolderTallyFileDTO>& live = std::nullopt);
std::string formatConflicts(const CConflictsDTO& conflicts);

struct SResolved {
    std::string kept;                  // the version kept: "current" or a copy's path
    std::vector<std::string> removed;  // the copies removed
};

// Keeps one version of `conflict`: "current", "newest" (by modification time) or the
// path or name of one of its copies. False, with `error` saying why, when `keep` names
// no version or a file cannot be changed; nothing is changed then.
bool resolveConflict(const std::string& folderDir, const CConflictDTO& conflict,
                     const std::string& keep, SResolved& resolved, std::string& error);
