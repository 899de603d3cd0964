// Puts kept versions back into their folder: each is renamed from the folder's
// .stversions to its path, so it keeps its owner and mode and costs no copy. A file
// never leaves the folder's directory: neither the kept version nor the place it goes
// to may lie elsewhere through a symlink. A path that exists again with other content
// is never overwritten (the rename itself refuses a taken name): it is skipped, or,
// when the version was asked for by its time, the file there is first kept as a
// version of its own (kept/KeepFile.h). Several directories are restored at once; the
// outcome lists the files in the order given.
#pragma once

#include "ctl/KeptFiles.h"

#include <cstdint>
#include <string>
#include <vector>

struct SRestoreOutcome {
    std::vector<std::string> restored;  // paths
    std::vector<std::string> skipped;   // "path: why"
    std::vector<std::string> failed;    // "path: why"
    std::int64_t keptInTheWay = 0;      // files in the way kept as versions of their own
};

// Restores `files` into the folder whose directory is `folderDir`; with `keepCurrent`
// a file in the way is kept as a version kept at `nowMs` or just after.
SRestoreOutcome restoreKeptFiles(const std::string& folderDir,
                                 const std::vector<CKeptFileDTO>& files, bool keepCurrent = false,
                                 std::int64_t nowMs = 0);
// Adds what a restore did to the counters of the node whose data directory is `dataDir`
// (node/CounterFile.h): the files restored, and those kept out of their way. False, with
// `error` saying why, when one cannot be added to; the files are back all the same.
bool countRestore(const std::string& dataDir, const SRestoreOutcome& outcome, std::string& error);
