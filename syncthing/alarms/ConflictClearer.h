// Alarm 1061 is raised once per conflicting file, under one key tag per node; it is
// cleared once no conflict copy is left in any folder of this node (the operator
// resolved them, here or on another node). While it is raised the folders are looked
// through now and then; a file in ROOT/data/run says it is raised across restarts.
#pragma once

#include "syncthing/alarms/AlarmSender.h"
#include "syncthing/alarms/AlarmTexts.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

class CConflictClearer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kCheckInterval{5};

    CConflictClearer(CAlarmTexts texts, AlarmSink sink, std::map<std::string, std::string> folders,
                     std::string dataDir);

    // A conflict alarm was raised: from now on its copies are watched.
    void raised();
    // Now and then, while raised: clears the alarm once no copy is left.
    void onCycle(Clock::time_point now);
    // The conflict copies found at the last look; 0 while no alarm is raised.
    std::int64_t copies() const { return m_bRaised ? m_nCopies : 0; }

private:
    // The copies in every folder; one more for a folder that cannot be looked into.
    std::int64_t countCopies() const;

    CAlarmTexts m_objTexts;
    AlarmSink m_sink;
    std::map<std::string, std::string> m_mapFolders;
    std::string m_strRaisedFlag;
    bool m_bRaised;
    std::int64_t m_nCopies = 0;
    std::optional<Clock::time_point> m_nextCheck;
};
