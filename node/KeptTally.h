// How much a folder keeps of what peers deleted or replaced: the files below its
// .stversions, counted on disk (Syncthing keeps them there and never synchronises them).
// A kept version whose path holds the same file again (restored, here or on another
// node) is not counted: nothing of it is missing. The same file is Syncthing's own test
// of a file unchanged: the same size and modification time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct SKeptTally {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

// Nothing when the folder's .stversions exists but cannot be read; zero without one.
std::optional<SKeptTally> tallyKeptFiles(const std::string& folderDir);

// The folder-relative path a file below .stversions (given relative to it) is a version
// of: its name without the time a versioning put before its extension
// ("a/report~20270103-195716.txt" or "...~20270103-195716-123.txt" is of "a/report.txt").
std::string keptVersionOf(const std::string& keptPath);

// Whether `path` of the folder holds again the file kept at `version`.
bool heldAgain(const std::filesystem::path& folder, const std::string& path,
               const std::filesystem::path& version);
