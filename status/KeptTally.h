// How much a folder keeps of what peers deleted or replaced: the files below its
// .stversions, counted on disk (Syncthing keeps them there and never synchronises them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct SKeptTally {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

// Nothing when the folder's .stversions exists but cannot be read; zero without one.
std::optional<SKeptTally> tallyKeptFiles(const std::string& folderDir);
