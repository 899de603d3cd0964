// The files a node keeps for a folder because a peer deleted or replaced them: the
// newest kept version of each path, as Syncthing lists its versions, with the node
// whose change it was where Syncthing's recent change events tell.
#pragma once

#include "ctl/CtlNode.h"

#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CKeptFileDTO {
    std::string path;    // relative to the folder
    std::string keptAt;  // Syncthing's time stamp of when it was kept
    std::int64_t keptAtMs = 0;
    std::int64_t size = 0;
    std::optional<std::string> by;  // the node whose change it was; null when unknown
};
BOOST_DESCRIBE_STRUCT(CKeptFileDTO, (), (path, keptAt, keptAtMs, size, by))

struct CKeptFilesDTO {
    std::string folder;
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    std::vector<CKeptFileDTO> files;  // newest first
};
BOOST_DESCRIBE_STRUCT(CKeptFilesDTO, (), (folder, count, bytes, files))

// The kept files of `folder`, those kept at or after `sinceMs` when given. False, with
// `error` saying why, when Syncthing does not answer.
bool listKeptFiles(const CCtlNode& node, const std::string& folder,
                   std::optional<std::int64_t> sinceMs, CKeptFilesDTO& kept, std::string& error);

// The kept files that are `paths` or lie below one of them; `unmatched` gets every path
// that names none.
std::vector<CKeptFileDTO> selectKeptFiles(const std::vector<CKeptFileDTO>& files,
                                          const std::vector<std::string>& paths,
                                          std::vector<std::string>& unmatched);

// Leaves out the kept files whose path in the folder at `folderDir` holds the same file
// again (restored, here or on another node): nothing of them is missing.
void dropHeldAgain(const std::string& folderDir, CKeptFilesDTO& kept);

// For people: a summary line and a table, newest first.
std::string formatKeptFiles(const CKeptFilesDTO& kept);
