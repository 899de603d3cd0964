// The conflicting files Syncthing reports: each one is alarmed once, per folder.
//
// Syncthing's events are read from a cursor, the highest event id of the answers so far:
// each event is read once, whatever it holds, so a poll costs what changed since the last
// one, not the whole of Syncthing's buffer. A conflict stays alarmed in the set, so a name
// that comes again in a later event raises nothing. After a (re)start of Syncthing, whose
// event ids begin again, the cursor goes back to the start.
#pragma once

#include "rest/SyncthingDto.h"

#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CConflictTracker {
public:
    // Raises the alarm of one conflicting file.
    using RaiseAlarm = std::function<void(const std::string& folder, const std::string& name)>;
    // Told of every event: its folder and the names in it that hold "conflict".
    using SeeChange =
        std::function<void(const std::string& folder, const std::vector<std::string>& names)>;
    // The alarmed set is emptied beyond this many names, so it cannot grow for ever.
    static constexpr int kMaxAlarmedConflicts = 10000;

    explicit CConflictTracker(RaiseAlarm raise) : m_raise(std::move(raise)) {}
    void onChange(SeeChange see) { m_seeChange = std::move(see); }

    // The events to ask Syncthing for are those after this id.
    int64_t eventSince() const { return m_nEventSince; }
    // Syncthing (re)started: its events are read from the start again.
    void readFromStart() { m_nEventSince = 0; }
    // Raises an alarm for every conflicting file in `events` not alarmed before.
    void take(const std::vector<LocalIndexUpdatedEvent>& events);

private:
    void alarmConflicts(const std::string& folder, const std::vector<std::string>& names);

    RaiseAlarm m_raise;
    SeeChange m_seeChange;
    QSet<QString> m_setAlarmedConflicts;  // folder and name, NUL between them
    int64_t m_nEventSince = 0;
};
