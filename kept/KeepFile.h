// Moves a file of a folder into its .stversions as a version of its own, named with
// the time it is kept (KeptName.h). It never replaces an earlier version: when the
// name is taken (the same path kept twice within a millisecond) the time moves on by
// a millisecond. The file keeps its owner, mode and modification time. Neither the
// file nor its kept place may lie outside the folder through a symlink.
#pragma once

#include <cstdint>
#include <string>

// Keeps `path` (relative to `folderDir`) as kept at `nowMs` or just after; `keptAs`
// gets its path below .stversions. True, keeping nothing, when there is no such file.
// False, with `error` saying why, when it cannot be kept; the file is then untouched.
bool keepFile(const std::string& folderDir, const std::string& path, std::int64_t nowMs,
              std::string& keptAs, std::string& error);
