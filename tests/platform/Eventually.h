// Polling with a deadline, for tests that wait on another thread or process.
#pragma once

#include <chrono>
#include <thread>

namespace platformtests {

// True as soon as `condition()` holds; false when it still does not after `timeout`.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace platformtests
