/*
 * Removes the versions kept too long in each folder, at most once per kEvery; that interval runs
 * on the steady clock, the age on the wall clock.
 */
#include "syncthing/folders/KeptExpiry.h"

#include "kept/KeptVersions.h"
#include "platform/Logging.h"

void CKeptExpiry::onCycle(const std::map<std::string, std::string>& folders,
                          Clock::time_point now, std::int64_t nowMs) {
    if (m_nKeepDays == 0 || now < m_nextCheck) return;
    m_nextCheck = now + kEvery;
    // Widened before multiplying: 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
    const std::int64_t cutoffMs = nowMs - static_cast<std::int64_t>(m_nKeepDays) * 86400000;
    for (const auto& folder : folders) {
        int removed = 0;
        std::string error;
        if (!removeKeptBefore(folder.second, cutoffMs, removed, error)) {
            QLOG_WARN("folder %s: kept versions not cleaned out: %s", folder.first.c_str(),
                      error.c_str());
        }
        if (removed > 0) {
            QLOG_INFO("folder %s: %d kept versions older than %d days removed",
                      folder.first.c_str(), removed, m_nKeepDays);
        }
    }
}
