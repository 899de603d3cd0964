#include "syncthing/folders/FileCountHistory.h"

#include <algorithm>

void CFileCountHistory::note(const std::string& folder, std::int64_t files,
                             Clock::time_point now) {
    std::deque<SReading>& readings = m_mapReadings[folder];
    expire(readings, now);
    readings.push_back({now, files});
}

std::optional<std::int64_t> CFileCountHistory::highest(const std::string& folder,
                                                       Clock::time_point now) {
    const auto found = m_mapReadings.find(folder);
    if (found == m_mapReadings.end()) return std::nullopt;
    std::deque<SReading>& readings = found->second;
    expire(readings, now);
    if (readings.empty()) return std::nullopt;
    return std::max_element(readings.begin(), readings.end(),
                            [](const SReading& a, const SReading& b) { return a.files < b.files; })
        ->files;
}

void CFileCountHistory::expire(std::deque<SReading>& readings, Clock::time_point now) {
    while (!readings.empty() && readings.front().at + kWindow <= now) readings.pop_front();
}
