/*
 * Turns what is found on disk into a verdict for each folder and acts on it. lookAtFolder gathers
 * the facts, judgeFolder decides from them alone, and check then writes the marker, raises the
 * alarm or clears it. Rebuilds come first in a cycle, and a folder under rebuild is not judged.
 * m_setLost holds the folders whose alarm is raised, so entering it sends the alarm once and
 * leaving it sends the clear once.
 */
#include "syncthing/folders/FolderGuard.h"

#include "node/ServiceRequests.h"
#include "platform/Logging.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingCall.h"
#include "rest/SyncthingStatusDto.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

// It lies inside .stfolder, so a marked folder also looks legacy-marked: judgeFolder has to test
// the marker first.
const char* const kFolderMarker = ".stfolder/vantrel-whole";

namespace {

const char* const kLegacyMarker = ".stfolder";
// Entries Syncthing keeps in every folder: they say nothing of the folder's files.
const std::set<std::string> kSyncthingEntries{".stfolder", ".stignore", ".stversions"};

// Links are not followed, so a dangling one counts as present. So does an entry that cannot be
// examined: only a definite not-found is absence.
bool entryExists(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

bool holdsOnlySyncthingEntries(const fs::path& dir) {
    std::error_code error;
    // A directory that cannot be opened skips the loop and passes for empty, so that .stfolder
    // alone does not earn it a marker and Syncthing's index is asked.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (kSyncthingEntries.count(it->path().filename().string()) == 0) return false;
    }
    return true;
}

}  // namespace

SFolderLook lookAtFolder(const std::string& dir) {
    SFolderLook look;
    std::error_code error;
    // Links are followed here, so a folder may be a link to a directory. An error other than
    // not-found leaves exists true and isDirectory false, which is judged Fault, not Lost.
    const fs::file_status status = fs::status(dir, error);
    look.exists = status.type() != fs::file_type::not_found;
    look.isDirectory = fs::is_directory(status);
    if (!look.isDirectory) return look;
    look.marked = entryExists(fs::path(dir) / kFolderMarker);
    look.legacyMarked = entryExists(fs::path(dir) / kLegacyMarker);
    look.empty = holdsOnlySyncthingEntries(dir);
    return look;
}

// The order of the tests is the rule. An unmarked directory with .stfolder and files is Fresh
// whatever the index says; emptied, it is Lost with 120 files indexed and Fresh with 0.
FolderVerdict judgeFolder(const SFolderLook& look, std::optional<std::int64_t> indexedFiles) {
    if (!look.exists) {
        if (!indexedFiles) return FolderVerdict::Unknown;
        return *indexedFiles > 0 ? FolderVerdict::Lost : FolderVerdict::Fault;
    }
    if (!look.isDirectory) return FolderVerdict::Fault;
    if (look.marked) return FolderVerdict::Whole;
    // A folder of an earlier release that still holds its files: only a hand-made
    // marker in an emptied directory must not pass for one.
    if (look.legacyMarked && !look.empty) return FolderVerdict::Fresh;
    // No answer must not be read as zero: the marker would then be written into an emptied folder.
    if (!indexedFiles) return FolderVerdict::Unknown;
    return *indexedFiles == 0 ? FolderVerdict::Fresh : FolderVerdict::Lost;
}

bool writeFolderMarker(const std::string& dir) {
    const fs::path marker = fs::path(dir) / kFolderMarker;
    std::error_code error;
    fs::create_directories(marker.parent_path(), error);
    if (error) return false;
    // Append mode creates the file when it is missing and keeps an existing one as it is, so
    // writing the marker twice does no harm.
    std::ofstream out(marker, std::ios::app);
    return static_cast<bool>(out);
}

CFolderGuard::CFolderGuard(CAlarmTexts texts, AlarmSink sink, SSyncthingApi syncthing,
                           std::map<std::string, std::string> folders, std::string dataDir)
    : m_objTexts(std::move(texts)),
      m_sink(std::move(sink)),
      m_stSyncthing(std::move(syncthing)),
      m_mapFolders(std::move(folders)),
      m_strDataDir(std::move(dataDir)) {}

void CFolderGuard::onCycle(Clock::time_point now) {
    for (const std::string& folder : takeServiceRequests(m_strDataDir, RequestKind::Rebuild)) {
        startRebuild(folder);
    }
    // Stepped before the checks, so a folder whose rebuild ends in this cycle can be judged in the
    // same one.
    stepRebuilds();
    // Unset at first, so the first cycle checks at once. Rebuilds above are stepped every cycle
    // regardless.
    if (m_nextCheck && now < *m_nextCheck) return;
    m_nextCheck = now + kCheckInterval;
    for (const auto& folder : m_mapFolders) {
        // A rebuild writes the marker before the files are back; judged meanwhile, the folder
        // would pass for Whole and its alarm would be cleared too early.
        if (m_mapRebuilds.count(folder.first) == 0) check(folder.first, folder.second);
    }
}

void CFolderGuard::clearRaised() {
    // Goes through a copy, because setFound erases from m_setLost.
    for (const std::string& folder : std::set<std::string>(m_setLost)) setFound(folder);
}

// Syncthing is asked only about a folder whose marker is missing.
void CFolderGuard::check(const std::string& folder, const std::string& dir) {
    const SFolderLook look = lookAtFolder(dir);
    // Must agree with judgeFolder: a case that needs the count but is not asked about would stay
    // Unknown.
    const bool asked = !look.marked && (look.empty || !look.legacyMarked);
    switch (judgeFolder(look, asked ? indexedFiles(folder) : std::nullopt)) {
        case FolderVerdict::Whole:
            setFound(folder);
            break;
        case FolderVerdict::Fresh:
            markWhole(folder, dir);
            break;
        case FolderVerdict::Lost:
            setLost(folder);
            break;
        // An alarm already raised stays raised, and none is added.
        case FolderVerdict::Fault:
        case FolderVerdict::Unknown:
            break;
    }
}

std::optional<std::int64_t> CFolderGuard::indexedFiles(const std::string& folder) {
    const auto held = readSyncthing<DtoList<CConfigFolderDTO>>(
        [&] { return m_stSyncthing.restOp->getConfigFolders(m_stSyncthing.apiKey); },
        *m_stSyncthing.mapper);
    if (!held || !*held) return std::nullopt;
    // The folder list is read first to tell a folder Syncthing does not have, a definite 0, from a
    // status call that failed, which gives nullopt.
    const bool holds = std::any_of((*held)->begin(), (*held)->end(),
                                   [&](const CConfigFolderDTO& f) { return f.id == folder; });
    if (!holds) return 0;  // no index: nothing to send as deleted
    const auto status = readSyncthing<CFolderStatusDTO>(
        [&] { return m_stSyncthing.restOp->getFolderStatus(m_stSyncthing.apiKey, folder); },
        *m_stSyncthing.mapper);
    if (!status) return std::nullopt;
    return status->localFiles;
}

void CFolderGuard::markWhole(const std::string& folder, const std::string& dir) {
    // On failure the alarm state stays as it was, and a later check tries again.
    if (!writeFolderMarker(dir)) {
        QLOG_ERROR("cannot write the marker %s/%s of folder %s", dir.c_str(), kFolderMarker,
                   folder.c_str());
        return;
    }
    // Ends the error state Syncthing entered while the marker was missing.
    callSyncthing([&] { return m_stSyncthing.restOp->scanFolder(m_stSyncthing.apiKey, folder); });
    setFound(folder);
}

void CFolderGuard::setLost(const std::string& folder) {
    // A folder still lost at the next check is already in the set, so the alarm is not repeated
    // every five seconds.
    if (!m_setLost.insert(folder).second) return;
    QLOG_ERROR("folder %s lost: its files are not on this node; run vantrel-ctl rebuild %s",
               folder.c_str(), folder.c_str());
    const SAlarmText alarm = m_objTexts.folderLost(folder);
    m_sink(qor_service::ALARM_STATUS_FOLDER_LOST, qor_idlfile::ALM_STYLE_DEFAULT, alarm.keyIdTag,
           alarm.text);
}

void CFolderGuard::setFound(const std::string& folder) {
    if (m_setLost.erase(folder) == 0) return;
    // Built by the same call as in setLost, so that the clear names the same alarm.
    const SAlarmText alarm = m_objTexts.folderLost(folder);
    m_sink(qor_service::ALARM_STATUS_FOLDER_LOST, qor_idlfile::ALM_STYLE_CLEAR, alarm.keyIdTag,
           alarm.text);
}

void CFolderGuard::startRebuild(const std::string& folder) {
    const auto dir = m_mapFolders.find(folder);
    // An unknown folder id is ignored, and a second request does not restart a rebuild under way.
    if (dir == m_mapFolders.end() || m_mapRebuilds.count(folder) != 0) return;
    QLOG_INFO("folder %s is rebuilt from its peers", folder.c_str());
    m_mapRebuilds.emplace(folder, CFolderRebuild(folder, dir->second, m_stSyncthing));
}

void CFolderGuard::stepRebuilds() {
    for (auto it = m_mapRebuilds.begin(); it != m_mapRebuilds.end();) {
        it->second.step();
        if (!it->second.finished()) {
            ++it;
            continue;
        }
        // After a failure the alarm is left alone; once erased below, the folder is judged again
        // by the regular checks.
        if (it->second.succeeded()) {
            QLOG_INFO("folder %s takes every file from its peers again", it->first.c_str());
            setFound(it->first);
        }
        it = m_mapRebuilds.erase(it);
    }
}
