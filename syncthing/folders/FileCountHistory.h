// How many files Syncthing held in each folder over the last minute, from readings
// taken now and then: what a burst of deletions is measured against, since Syncthing's
// events may not show every deleted file.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

class CFileCountHistory {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{60};

    void note(const std::string& folder, std::int64_t files, Clock::time_point now);
    // The most files the folder held within the window; nothing without a reading.
    std::optional<std::int64_t> highest(const std::string& folder, Clock::time_point now);
    // The readings so far no longer count (the files' absence was accepted).
    void forget(const std::string& folder) { m_mapReadings.erase(folder); }

private:
    struct SReading {
        Clock::time_point at;
        std::int64_t files;
    };

    static void expire(std::deque<SReading>& readings, Clock::time_point now);

    std::map<std::string, std::deque<SReading>> m_mapReadings;  // oldest first
};
