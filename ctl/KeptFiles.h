// The versions a node keeps for a folder because a peer deleted or replaced them, read
// from the folder's .stversions (kept/KeptVersions.h): every version of each path, with
// the node whose change replaced it where Syncthing's recent change events tell.
#pragma once

#include "ctl/CtlNode.h"
#include "kept/KeptVersions.h"

#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct CKeptFileDTO {
    std::string path;    // relative to the folder
    std::string keptAt;  // when it was kept, as restore --at takes it
    std::int64_t keptAtMs = 0;
    std::int64_t size = 0;
    std::optional<std::string> by;  // the node whose change it was; null when unknown
    std::string keptAs;             // the version's file below the folder's .stversions
};
BOOST_DESCRIBE_STRUCT(CKeptFileDTO, (), (path, keptAt, keptAtMs, size, by, keptAs))

struct CKeptFilesDTO {
    std::string folder;
    std::int64_t count = 0;  // versions
    std::int64_t bytes = 0;
    std::vector<CKeptFileDTO> files;  // every version, newest first
};
BOOST_DESCRIBE_STRUCT(CKeptFilesDTO, (), (folder, count, bytes, files))

// A change Syncthing made to a path because a peer said so: when, and whose it was.
struct SPeerChange {
    std::int64_t atMs = 0;
    std::string by;
};
using PeerChanges = std::map<std::string, std::vector<SPeerChange>>;  // by path, oldest first

// `versions` (newest first) as listed, those kept at or after `sinceMs` when given. A
// version's `by` is the first change of its path made when it was kept or after, and
// before the path's next version was kept: the change that replaced it.
CKeptFilesDTO describeKept(const std::string& folder, const std::vector<SKeptVersion>& versions,
                           const PeerChanges& changes, std::optional<std::int64_t> sinceMs);

// The kept versions of `folder`, whose directory is `folderDir`. False, with `error`
// saying why, when its .stversions cannot be read.
bool listKeptFiles(const CCtlNode& node, const std::string& folder, const std::string& folderDir,
                   std::optional<std::int64_t> sinceMs, CKeptFilesDTO& kept, std::string& error);

// The versions that `paths` name (files, or directories they lie below; every file
// without paths): of each file the newest, or with `atMs` the one kept at that time.
// `unmatched` gets every path that names none.
std::vector<CKeptFileDTO> selectKeptFiles(const std::vector<CKeptFileDTO>& files,
                                          const std::vector<std::string>& paths,
                                          std::optional<std::int64_t> atMs,
                                          std::vector<std::string>& unmatched);

// Leaves out the kept files whose path in the folder at `folderDir` holds the same file
// again (restored, here or on another node): nothing of them is missing.
void dropHeldAgain(const std::string& folderDir, CKeptFilesDTO& kept);

// For people: a summary line and a table, newest first.
std::string formatKeptFiles(const CKeptFilesDTO& kept);
