// Puts kept files back into their folder: each kept copy is renamed from the folder's
// .stversions to its path, so it keeps its owner and mode and costs no copy. A file
// never leaves the folder's directory: neither the kept copy nor the place it goes to
// may lie elsewhere through a symlink. A path that exists again is never overwritten.
#pragma once

#include "ctl/KeptFiles.h"

#include <string>
#include <vector>

struct SRestoreOutcome {
    std::vector<std::string> restored;  // paths
    std::vector<std::string> skipped;   // "path: why"
    std::vector<std::string> failed;    // "path: why"
};

// Restores `files` into the folder whose directory is `folderDir`.
SRestoreOutcome restoreKeptFiles(const std::string& folderDir,
                                 const std::vector<CKeptFileDTO>& files);
