/*
 * Each batch of events moves the cursor, is filtered for conflict names, goes to the listener and
 * then to the alarm step, which drops names it already knows. The cursor and the alarmed set are
 * independent, so reading from the start again does not repeat the alarms still in the set.
 */
#include "syncthing/alarms/ConflictTracker.h"

#include <algorithm>

namespace {

// Folder and name together: the same name may conflict in two folders. NUL cannot
// occur in either, so the pair is unambiguous.
QString conflictKey(const std::string& folder, const std::string& name) {
    return QString::fromStdString(folder) + QChar(0) + QString::fromStdString(name);
}

}  // namespace

void CConflictTracker::take(const std::vector<LocalIndexUpdatedEvent>& events) {
    for (const LocalIndexUpdatedEvent& event : events) {
        if (!event.id) continue;
        // Moved before the content is checked, so an event without file names is not asked for
        // again. Ids 7 then 5 leave the cursor at 7.
        m_nEventSince = std::max(m_nEventSince, *event.id);
        if (!event.data || !event.data->filenames) continue;
        const std::string folder = event.data->folder.value_or(std::string());
        std::vector<std::string> conflicts;
        for (const std::string& name : *event.data->filenames) {
            if (name.find("conflict") != std::string::npos) conflicts.push_back(name);
        }
        // The listener also hears of events with no conflict (an empty list) and of names alarmed
        // before.
        if (m_seeChange) m_seeChange(folder, conflicts);
        alarmConflicts(folder, conflicts);
    }
}

void CConflictTracker::alarmConflicts(const std::string& folder,
                                      const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const QString key = conflictKey(folder, name);
        if (m_setAlarmedConflicts.contains(key)) continue;
        m_raise(folder, name);
        m_setAlarmedConflicts.insert(key);
        // The 10001st key empties the set, itself included, so a name reported again after that
        // raises a second alarm.
        if (m_setAlarmedConflicts.size() > kMaxAlarmedConflicts) m_setAlarmedConflicts.clear();
    }
}
