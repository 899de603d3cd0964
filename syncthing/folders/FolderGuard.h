// A folder is synchronised only while its directory is known to hold the folder: a
// marker of the service's own, FOLDER/.stfolder/vantrel-whole, set as Syncthing's
// markerName. Syncthing never makes a marker of another name by itself and stops a
// folder whose marker is missing, so a directory that was lost (a new disk, a wiped or
// unmounted one, one removed) can never send its missing files as deletions: not
// after a restart, not after a hand-made .stfolder, not after the directory reappears.
//
// The service writes the marker only when nothing can be lost by it: Syncthing holds no
// file of the folder in its index (a new replica), or the directory still holds files
// beside Syncthing's own marker of an earlier release. Otherwise the folder is lost
// (alarm 1068) until `vantrel-ctl rebuild` has Syncthing fetch every file from the peers
// (FolderRebuild.h). A directory that is empty because its disk is not
// mounted is never filled without that word; mounting the disk brings the marker back.
#pragma once

#include "rest/SyncthingApi.h"
#include "syncthing/alarms/AlarmSender.h"
#include "syncthing/alarms/AlarmTexts.h"
#include "syncthing/folders/FolderRebuild.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

// Syncthing's markerName for every folder, relative to its directory.
extern const char* const kFolderMarker;

// What the service finds at a folder's directory.
struct SFolderLook {
    bool exists = false;
    bool isDirectory = false;
    bool marked = false;        // the service's marker
    bool legacyMarked = false;  // .stfolder, Syncthing's own marker
    bool empty = true;          // nothing but Syncthing's own entries
};

enum class FolderVerdict {
    Whole,    // marked: synchronised
    Fresh,    // nothing to lose: the marker may be written
    Lost,     // Syncthing's index holds files this directory lacks
    Fault,    // no directory to mark: Syncthing's own error stands (alarm 1063)
    Unknown,  // Syncthing did not say what its index holds
};

SFolderLook lookAtFolder(const std::string& dir);
// `indexedFiles`: the files Syncthing's index holds for the folder on this node.
FolderVerdict judgeFolder(const SFolderLook& look, std::optional<std::int64_t> indexedFiles);
// Writes the marker into an existing directory. False when it cannot.
bool writeFolderMarker(const std::string& dir);

class CFolderGuard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kCheckInterval{5};

    // `folders`: folder id to directory. `dataDir`: ROOT/data.
    CFolderGuard(CAlarmTexts texts, AlarmSink sink, SSyncthingApi syncthing,
                 std::map<std::string, std::string> folders, std::string dataDir);

    // Every cycle: the rebuilds asked for and under way; now and then each folder judged.
    void onCycle(Clock::time_point now);
    bool lost(const std::string& folder) const { return m_setLost.count(folder) != 0; }
    // While true, no folder list may be pushed (FolderRebuild.h).
    bool rebuilding() const { return !m_mapRebuilds.empty(); }
    // The orderly stop: clears the alarms raised; a restart raises what still holds.
    void clearRaised();

private:
    void check(const std::string& folder, const std::string& dir);
    // The files Syncthing's index holds; 0 for a folder Syncthing does not hold yet.
    std::optional<std::int64_t> indexedFiles(const std::string& folder);
    void markWhole(const std::string& folder, const std::string& dir);
    void setLost(const std::string& folder);
    void setFound(const std::string& folder);
    void startRebuild(const std::string& folder);
    void stepRebuilds();

    CAlarmTexts m_objTexts;
    AlarmSink m_sink;
    SSyncthingApi m_stSyncthing;
    std::map<std::string, std::string> m_mapFolders;
    std::string m_strDataDir;
    std::set<std::string> m_setLost;
    std::map<std::string, CFolderRebuild> m_mapRebuilds;
    std::optional<Clock::time_point> m_nextCheck;
};
