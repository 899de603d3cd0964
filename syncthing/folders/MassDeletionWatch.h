// Alarm 1067: a mass deletion this node took from a peer. Reads Syncthing's
// RemoteChangeDetected events (the files it changed on disk because a peer said so),
// judges each folder's burst of deletions by the rule of CDeletionWindow, and raises
// the alarm once per folder. Syncthing keeps only its last 1,000 events between two
// polls, so a big burst is not counted from them: the folder's files are read now and
// then (CFileCountHistory), and what is really gone is the most it held in the last
// minute less what it holds now, or the deletions its index took meanwhile. A gap in the event ids (events dropped) has every
// folder judged that way. The alarm is cleared once the folder holds as many files as
// before and every deleted file seen is back (restored on any node), or when
// vantrel-ctl asks for it.
//
// What is raised, with the files it counted, is kept in ROOT/data/run/mass_deletions.json,
// so a restart of the service still clears an alarm raised before it.
#pragma once

#include "rest/SyncthingApi.h"
#include "syncthing/alarms/AlarmSender.h"
#include "syncthing/alarms/AlarmTexts.h"
#include "syncthing/folders/DeletionWindow.h"
#include "syncthing/folders/FileCountHistory.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

class CMassDeletionWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kRestoredCheckInterval{5};
    static constexpr std::chrono::seconds kFileCountInterval{5};
    static constexpr int kReadingsAfterChanges = 3;

    // `folders`: folder id to directory. `dataDir`: ROOT/data.
    CMassDeletionWatch(CAlarmTexts texts, AlarmSink sink, SSyncthingApi syncthing,
                       std::map<std::string, std::string> folders, std::string dataDir);

    // Once per cycle: the peers' changes since the last poll, the bursts due, the
    // requests of vantrel-ctl and, now and then, the files restored.
    void onCycle(Clock::time_point now);
    // Syncthing's server started again: its event ids begin again.
    void serverRestarted() { m_nEventSince = 0; }

    bool raised(const std::string& folder) const { return m_mapRaised.count(folder) != 0; }

private:
    struct SRaised {
        std::int64_t count = 0;
        std::optional<std::int64_t> before;  // the files the folder held before
        std::set<std::string> paths;         // the deleted files seen, not yet found back
    };

    // True when Syncthing reported changes.
    bool pollChanges(Clock::time_point now);
    void noteUnseen(std::int64_t dropped, Clock::time_point now);
    void readFileCounts(bool changed, Clock::time_point now);
    void judgeBursts(Clock::time_point now);
    void judge(const std::string& folder, std::set<std::string> paths, Clock::time_point now);
    // What Syncthing's index of the folder holds on this node; nothing when it did not say.
    std::optional<SFolderCounts> folderCounts(const std::string& folder);
    void raise(const std::string& folder, SRaised alarm);
    void clear(const std::string& folder);
    void clearRestored(Clock::time_point now);
    // Forgets the paths found back on the way, so each is looked for until it is.
    bool allBack(const std::string& folder, SRaised& raised);

    void load();
    void save() const;

    CAlarmTexts m_objTexts;
    AlarmSink m_sink;
    SSyncthingApi m_stSyncthing;
    std::map<std::string, std::string> m_mapFolders;
    std::string m_strDataDir;
    std::string m_strStatePath;
    std::int64_t m_nEventSince = 0;
    CDeletionWindow m_objWindow;
    CFileCountHistory m_objFileCounts;
    std::map<std::string, SRaised> m_mapRaised;
    std::optional<Clock::time_point> m_nextRestoredCheck;
    std::optional<Clock::time_point> m_nextFileCount;
    int m_nQuietCycles = kReadingsAfterChanges + 1;  // cycles since one brought changes
};
