/*
 * Keeps a queue of count readings per folder and estimates from it how many files a burst of
 * deletions took. note() and gone() first drop readings older than the window, except while an
 * unbroken loss reaches back to the oldest one, which then stays as the baseline. Readings must be
 * added in time order, as the front is taken for the oldest.
 */
#include "syncthing/folders/FileCountHistory.h"

#include <algorithm>

void CFileCountHistory::note(const std::string& folder, const SFolderCounts& counts,
                             Clock::time_point now) {
    std::deque<SReading>& readings = m_mapReadings[folder];
    expire(readings, now);
    readings.push_back({now, counts});
}

std::optional<std::int64_t> CFileCountHistory::gone(const std::string& folder,
                                                    const SFolderCounts& now,
                                                    Clock::time_point at) {
    const auto found = m_mapReadings.find(folder);
    if (found == m_mapReadings.end()) return std::nullopt;
    std::deque<SReading>& readings = found->second;
    expire(readings, at);
    if (readings.empty()) return std::nullopt;
    std::int64_t mostFiles = 0;
    std::int64_t mostDirectories = 0;
    // Starting from the current count keeps the difference from going negative when the index
    // remembers fewer deletions than before.
    std::int64_t fewestDeleted = now.deleted;
    for (const SReading& reading : readings) {
        mostFiles = std::max(mostFiles, reading.counts.files);
        mostDirectories = std::max(mostDirectories, reading.counts.directories);
        fewestDeleted = std::min(fewestDeleted, reading.counts.deleted);
    }
    // Say the reading was 100 files, 10 directories, 5 deleted; 20 files came unread, then 30
    // files and 2 directories went. Now 90, 8 and 37 give 10 by files and 32 - 2 = 30 by
    // deletions, so 30.
    const std::int64_t byFiles = mostFiles - now.files;
    const std::int64_t byDeletions =
        (now.deleted - fewestDeleted) - std::max<std::int64_t>(0, mostDirectories - now.directories);
    return std::max<std::int64_t>({0, byFiles, byDeletions});
}

bool CFileCountHistory::burstOutlastsWindow(const std::string& folder,
                                            Clock::time_point now) const {
    const auto found = m_mapReadings.find(folder);
    if (found == m_mapReadings.end() || found->second.empty()) return false;
    const std::deque<SReading>& readings = found->second;
    // This does not expire readings, so an old front alone proves nothing; the loss must still run
    // back to it.
    return readings.front().at + kWindow <= now && burstGoesOnSinceOldest(readings, now);
}

void CFileCountHistory::expire(std::deque<SReading>& readings, Clock::time_point now) {
    while (!readings.empty() && readings.front().at + kWindow <= now &&
           !burstGoesOnSinceOldest(readings, now)) {
        readings.pop_front();
    }
}

bool CFileCountHistory::burstGoesOnSinceOldest(const std::deque<SReading>& readings,
                                               Clock::time_point now) {
    // Needs at least one reading. The first loss, too, must show within kBurstPause of the oldest
    // reading.
    Clock::time_point lastLoss = readings.front().at;
    bool lost = false;
    for (size_t i = 1; i < readings.size(); ++i) {
        const std::int64_t before = readings[i - 1].counts.files;
        const std::int64_t after = readings[i].counts.files;
        if (after > before) return false;
        if (after == before) continue;
        if (readings[i].at - lastLoss > kBurstPause) return false;
        lastLoss = readings[i].at;
        lost = true;
    }
    return lost && now - lastLoss <= kBurstPause;
}
