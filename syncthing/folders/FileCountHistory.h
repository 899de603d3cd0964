// How many files Syncthing held in each folder over the last minute, and how many
// deletions its index remembered, from readings taken now and then: what a burst of
// deletions is measured against, since Syncthing's events may not show every deleted
// file. Two measures, as each can fall short: the files held fall short when files came
// just before the burst and the last reading missed them; the deletions remembered
// count deleted directories too, which the directories gone make up for. A burst that
// lasts longer than the window (a peer's deletion of many files, each kept as a version,
// can take minutes) is measured from the last reading before it began, for as long as
// the folder goes on losing files.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

// One reading of a folder's index.
struct SFolderCounts {
    std::int64_t files = 0;
    std::int64_t deleted = 0;      // deleted files and directories it remembers
    std::int64_t directories = 0;
};

class CFileCountHistory {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{60};
    // A burst goes on while the folder loses files at least this often.
    static constexpr std::chrono::seconds kBurstPause{10};

    void note(const std::string& folder, const SFolderCounts& counts, Clock::time_point now);
    // The files gone from the folder within the window, as `now` (noted before) stands:
    // the larger of the two measures; nothing without a reading.
    std::optional<std::int64_t> gone(const std::string& folder, const SFolderCounts& now,
                                     Clock::time_point at);
    // True while a burst that began before the window goes on: the deletions it made
    // before the window are no longer among the ones seen.
    bool burstOutlastsWindow(const std::string& folder, Clock::time_point now) const;
    // The readings so far no longer count (the files' absence was accepted).
    void forget(const std::string& folder) { m_mapReadings.erase(folder); }

private:
    struct SReading {
        Clock::time_point at;
        SFolderCounts counts;
    };

    static void expire(std::deque<SReading>& readings, Clock::time_point now);
    // True while the folder has lost files since the oldest reading without a gain and
    // without a pause of kBurstPause: that reading is where the burst began.
    static bool burstGoesOnSinceOldest(const std::deque<SReading>& readings,
                                       Clock::time_point now);

    std::map<std::string, std::deque<SReading>> m_mapReadings;  // oldest first
};
