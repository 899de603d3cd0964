// What one cycle of the manager learnt, handed to each of its steps: whether Syncthing
// answered the cycle's event poll, and when that was, on the manager's clock and on the
// wall's. A step reads neither the clock nor a member for them.
#pragma once

#include <chrono>
#include <cstdint>

struct SCycle {
    bool answered = false;
    std::chrono::steady_clock::time_point at;
    std::int64_t nowMs = 0;  // milliseconds since the epoch
};
