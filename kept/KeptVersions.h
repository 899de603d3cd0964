// The versions a folder keeps in its .stversions, read from disk (Syncthing never
// synchronises that directory), and their clean-out once `keep_deleted_days` have
// passed. See KeptName.h for how each version is named.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SKeptVersion {
    std::string path;    // the file's path in the folder
    std::string keptAs;  // the version's path below .stversions
    std::int64_t keptAtMs = 0;
    std::int64_t size = 0;
};

extern const char* const kKeptDir;  // ".stversions"

// Every version kept in the folder at `folderDir`, newest first (a path's versions
// among them). None without a .stversions; false, with `error` set, when it cannot be read.
bool scanKeptVersions(const std::string& folderDir, std::vector<SKeptVersion>& versions,
                      std::string& error);

// Removes the versions kept before `cutoffMs` and the directories of .stversions that
// this leaves empty; how many versions went. False, with `error` set, when .stversions
// cannot be read or a version not be removed (the others are still removed).
bool removeKeptBefore(const std::string& folderDir, std::int64_t cutoffMs, int& removed,
                      std::string& error);
