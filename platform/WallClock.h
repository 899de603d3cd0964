// The time of day for records other nodes and operators read (alarms, summaries).
#pragma once

#include <chrono>
#include <cstdint>

inline std::int64_t nowMsSinceEpoch() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
