// Alarm 1061 is raised once per conflicting file, under one key tag per node; it is
// cleared once no conflict copy is left in any folder of this node (the operator
// resolved them, here or on another node). While it is raised the copies are counted
// now and then (CFolderTally knows them); a file in ROOT/data/run says it is raised
// across restarts.
#pragma once

#include "syncthing/alarms/AlarmSender.h"
#include "syncthing/alarms/AlarmTexts.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class CConflictClearer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kCheckInterval{5};

    // The conflict copies of every folder, as far as they are known.
    using CopyCount = std::function<std::int64_t()>;

    CConflictClearer(CAlarmTexts texts, AlarmSink sink, CopyCount copies, std::string dataDir);

    // A conflict alarm was raised: from now on its copies are watched.
    void raised();
    // Now and then, while raised: clears the alarm once no copy is left.
    void onCycle(Clock::time_point now);
    // The conflict copies found at the last look; 0 while no alarm is raised.
    std::int64_t copies() const { return m_bRaised ? m_nCopies : 0; }

private:
    CAlarmTexts m_objTexts;
    AlarmSink m_sink;
    CopyCount m_countCopies;
    std::string m_strRaisedFlag;
    bool m_bRaised;
    std::int64_t m_nCopies = 0;
    std::optional<Clock::time_point> m_nextCheck;
};
