// The clean-out of what the folders keep: Syncthing leaves it to the service when its
// versioning command keeps every version (see kept/KeptVersions.h). A version goes once
// `keep_deleted_days` have passed since it was kept; with 0 days nothing kept is removed.
// Checked at the first cycle and then every kEvery.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

class CKeptExpiry {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::hours kEvery{1};

    explicit CKeptExpiry(int keepDays) : m_nKeepDays(keepDays) {}

    // `folders`: folder id to directory; `nowMs`: the wall clock's milliseconds.
    void onCycle(const std::map<std::string, std::string>& folders, Clock::time_point now,
                 std::int64_t nowMs);

private:
    int m_nKeepDays;
    Clock::time_point m_nextCheck = Clock::time_point::min();
};
