// The conflicting files Syncthing reports in its LocalIndexUpdated events, read once
// per cycle through the client with the short time limit; each new one is handed to
// `raise` once (CConflictTracker).
#pragma once

#include "rest/SyncthingApi.h"
#include "syncthing/alarms/ConflictTracker.h"

#include <cstdint>

class CConflictEvents {
public:
    explicit CConflictEvents(CConflictTracker::RaiseAlarm raise) : m_objTracker(std::move(raise)) {}

    // Reads the events after the cursor and raises their new conflicts. False when
    // there were none to look at (Syncthing did not answer; the reason is logged).
    bool poll(const SSyncthingApi& syncthing);
    // Syncthing's server started: its event ids begin again.
    void serverStarted() { m_objTracker.readFromStart(); }
    void onChange(CConflictTracker::SeeChange see) { m_objTracker.onChange(std::move(see)); }
    int64_t eventSince() const { return m_objTracker.eventSince(); }

private:
    CConflictTracker m_objTracker;
};
