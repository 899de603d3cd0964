// ROOT/data/run/folder_tally.json: what the service knows of each folder's conflict
// copies and kept files, so that vantrel-status and vantrel-ctl need not walk folders of
// hundreds of thousands of files. The service replaces it whole when a figure changes;
// it holds only while the service runs (a reader that finds the service down walks the
// folders itself).
#pragma once

#include "rest/SyncthingStatusDto.h"

#include <cstdint>
#include <optional>
#include <string>

struct CFolderTallyDTO {
    DtoStringList conflictCopies;  // folder-relative, sorted
    DtoInt64 keptFiles;            // null when .stversions could not be read
    DtoInt64 keptBytes;
};
BOOST_DESCRIBE_STRUCT(CFolderTallyDTO, (), (conflictCopies, keptFiles, keptBytes))

struct CFolderTallyFileDTO {
    DtoInt64 writtenMs;
    DtoInt64 pid;                     // the service that wrote it
    DtoMap<CFolderTallyDTO> folders;  // by folder id
};
BOOST_DESCRIBE_STRUCT(CFolderTallyFileDTO, (), (writtenMs, pid, folders))

// The file as written; nothing when it is missing or cannot be read.
std::optional<CFolderTallyFileDTO> readFolderTallies(const std::string& dataDir);
// The folder `id` in `file`; nothing when it holds none.
const CFolderTallyDTO* findFolderTally(const CFolderTallyFileDTO& file, const std::string& id);
