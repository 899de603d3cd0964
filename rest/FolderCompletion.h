// A folder's completion on this node, by bytes, as Syncthing computes a peer's.
#pragma once

#include "rest/SyncthingStatusDto.h"

#include <cstdint>

inline double folderCompletion(const CFolderStatusDTO& status) {
    const std::int64_t global = status.globalBytes.value_or(0);
    if (global <= 0) return 100;
    return 100.0 * static_cast<double>(global - status.needBytes.value_or(0)) /
           static_cast<double>(global);
}
