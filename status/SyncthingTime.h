// Syncthing's time stamps: RFC 3339 with an optional fraction of a second, e.g.
// "2025-12-17T09:40:00.123456789+01:00" or "2025-12-17T08:40:00Z".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Milliseconds since the epoch; nothing when `text` is not such a time stamp.
std::optional<int64_t> parseSyncthingTimeMs(const std::string& text);
