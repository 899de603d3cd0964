/*
 * Follows the files that peers delete here and keeps at most one alarm raised per folder until
 * they are back. Each onCycle() puts the polled deletions into m_objWindow and the folders' file
 * counts into m_objFileCounts, judges the bursts that are due from both, and then clears alarms on
 * request or because the files returned. m_mapRaised holds the raised alarms; the constructor
 * loads it from the state file, and raising, clearing or adding paths writes it back.
 * serverRestarted() has to be called when Syncthing's event ids begin again, since polling
 * continues from m_nEventSince.
 */
#include "syncthing/folders/MassDeletionWatch.h"

#include "node/NodeLayout.h"
#include "node/ServiceRequests.h"
#include "platform/Logging.h"
#include "platform/ReplaceFile.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingCall.h"
#include "rest/SyncthingFileDto.h"

#include <boost/describe.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kEvents = "RemoteChangeDetected";

// One raised alarm as the state file keeps it.
struct CRaisedDeletionDTO {
    // load() makes up for a field that is absent: the number of paths stands in for the count, and
    // without `before` the paths alone decide whether the files are back.
    std::optional<std::int64_t> count;
    std::optional<std::int64_t> before;
    std::optional<std::vector<std::string>> paths;
};
// Boost.Describe knows only the members named here, so a field added to the struct has to be added
// to this list too.
BOOST_DESCRIBE_STRUCT(CRaisedDeletionDTO, (), (count, before, paths))

using RaisedState = std::map<std::string, CRaisedDeletionDTO>;

// Also makes sure that folder and path are set, because pollChanges() dereferences both without a
// further check.
bool isFileDeletion(const RemoteChangeDetectedData& change) {
    return change.action.value_or("") == "deleted" && change.type.value_or("") == "file" &&
           change.folder && change.path;
}

}  // namespace

// The state path is built from m_strDataDir, as `dataDir` has been moved from by then; this relies
// on m_strDataDir being declared before m_strStatePath.
CMassDeletionWatch::CMassDeletionWatch(CAlarmTexts texts, AlarmSink sink, SSyncthingApi syncthing,
                                       std::map<std::string, std::string> folders,
                                       std::string dataDir)
    : m_objTexts(std::move(texts)),
      m_sink(std::move(sink)),
      m_stSyncthing(std::move(syncthing)),
      m_mapFolders(std::move(folders)),
      m_strDataDir(std::move(dataDir)),
      m_strStatePath(CNodeLayout(m_strDataDir).massDeletions()) {
    load();
    if (!makeServiceRequestsDir(m_strDataDir)) {
        QLOG_WARN("cannot make %s: vantrel-ctl cannot leave requests",
                  CNodeLayout(m_strDataDir).requestsDir().c_str());
    }
}

void CMassDeletionWatch::onCycle(Clock::time_point now) {
    // The poll runs first: its deletions must be in the window before judgeBursts(), and its
    // result decides whether the counts are read in this cycle.
    readFileCounts(pollChanges(now), now);
    judgeBursts(now);
    // Requests are taken after the judging, so one also clears an alarm raised in this same cycle.
    // A request for a folder without an alarm changes nothing.
    for (const std::string& folder :
         takeServiceRequests(m_strDataDir, RequestKind::ClearMassDeletion)) {
        if (raised(folder)) clear(folder);
    }
    clearRestored(now);
}

bool CMassDeletionWatch::pollChanges(Clock::time_point now) {
    const auto events = readSyncthing<DtoList<RemoteChangeDetectedEvent>>(
        [&] {
            return m_stSyncthing.restOp->getEvents(m_stSyncthing.apiKey, kEvents, 0, m_nEventSince);
        },
        *m_stSyncthing.mapper);
    if (!events || !*events) return false;  // the health checks report a Syncthing that does not answer
    for (const RemoteChangeDetectedEvent& event : **events) {
        // With 40 as the last id seen, an event numbered 44 means 44 - 40 - 1 = 3 events were
        // dropped. From 0, a first id above 1 counts as a gap as well.
        if (event.id && *event.id > m_nEventSince + 1) noteUnseen(*event.id - m_nEventSince - 1, now);
        // An event listed out of order cannot move the mark back, which would have the same events
        // delivered again.
        if (event.id) m_nEventSince = std::max(m_nEventSince, *event.id);
        if (!event.data || !isFileDeletion(*event.data)) continue;
        if (m_mapFolders.count(*event.data->folder) == 0) continue;
        m_objWindow.noteDeleted(*event.data->folder, *event.data->path, now);
    }
    // True for any event, not only deletions: files added or changed also make a fresh count
    // worthwhile.
    return !(*events)->empty();
}

// Syncthing numbers each poll's events one by one: a gap is events it dropped, of any
// folder.
void CMassDeletionWatch::noteUnseen(std::int64_t dropped, Clock::time_point now) {
    QLOG_INFO("syncthing dropped %lld change events between two polls; every folder is judged "
              "by the files it holds",
              static_cast<long long>(dropped));
    for (const auto& folder : m_mapFolders) m_objWindow.noteUnseen(folder.first, now);
}

// Every cycle that brought changes and a few after (Syncthing reports a change before
// its index counts it), so that the last reading before a burst follows what came just
// before it; otherwise now and then.
void CMassDeletionWatch::readFileCounts(bool changed, Clock::time_point now) {
    // The cycle with changes and the next kReadingsAfterChanges (3) quiet ones read the counts
    // each time; after that the interval applies. The first cycle reads in any case, as
    // m_nextFileCount is not set yet.
    m_nQuietCycles = changed ? 0 : m_nQuietCycles + 1;
    const bool settling = m_nQuietCycles <= kReadingsAfterChanges;
    if (!settling && m_nextFileCount && now < *m_nextFileCount) return;
    m_nextFileCount = now + kFileCountInterval;
    for (const auto& folder : m_mapFolders) {
        if (const std::optional<SFolderCounts> counts = folderCounts(folder.first)) {
            m_objFileCounts.note(folder.first, *counts, now);
        }
        // Checked even when the reading above failed. Such a burst is entered like a gap in the
        // events, so the folder is judged by its counts.
        if (m_objFileCounts.burstOutlastsWindow(folder.first, now)) {
            m_objWindow.noteUnseen(folder.first, now);
        }
    }
}

void CMassDeletionWatch::judgeBursts(Clock::time_point now) {
    for (const std::string& folder : m_objWindow.due(now)) {
        std::set<std::string> paths = m_objWindow.deleted(folder);
        if (!raised(folder)) {
            judge(folder, std::move(paths), now);
            continue;
        }
        SRaised& alarm = m_mapRaised[folder];
        // The alarm is not sent again and its count stays, but the new paths must be back too
        // before it clears.
        alarm.paths.insert(paths.begin(), paths.end());
        save();
        m_objWindow.judged(folder);
    }
}

// What is gone is what the folder held at most within the last minute less what it
// holds now; at least the deletions seen.
void CMassDeletionWatch::judge(const std::string& folder, std::set<std::string> paths,
                               Clock::time_point now) {
    const std::optional<SFolderCounts> counts = folderCounts(folder);
    if (!counts) return;  // judged again next cycle
    m_objWindow.judged(folder);
    m_objFileCounts.note(folder, *counts, now);
    SRaised alarm;
    // With 1,000 deletions seen, 1,500 files gone by the counts and 200 left, the count is 1,500
    // and `before` is 1,700. The reading has to be noted first, because the result of gone() is
    // dereferenced unchecked.
    alarm.count = std::max(*m_objFileCounts.gone(folder, *counts, now),
                           static_cast<std::int64_t>(paths.size()));
    alarm.before = counts->files + alarm.count;
    alarm.paths = std::move(paths);
    if (CDeletionWindow::isMassDeletion(alarm.count, counts->files)) raise(folder, std::move(alarm));
}

std::optional<SFolderCounts> CMassDeletionWatch::folderCounts(const std::string& folder) {
    const auto status = readSyncthing<CFolderStatusDTO>(
        [&] { return m_stSyncthing.restOp->getFolderStatus(m_stSyncthing.apiKey, folder); },
        *m_stSyncthing.mapper);
    // A missing file count must not pass for zero, which would look like a folder emptied at a
    // stroke.
    if (!status || !status->localFiles) return std::nullopt;
    return SFolderCounts{*status->localFiles, status->localDeleted.value_or(0),
                         status->localDirectories.value_or(0)};
}

void CMassDeletionWatch::raise(const std::string& folder, SRaised raised) {
    SRaised& alarm = m_mapRaised[folder] = std::move(raised);
    QLOG_WARN(
        "a peer deleted %lld files of folder %s on this node within a minute; they are kept: "
        "vantrel-ctl deleted %s lists them, vantrel-ctl restore %s brings them back",
        static_cast<long long>(alarm.count), folder.c_str(), folder.c_str(), folder.c_str());
    const SAlarmText text = m_objTexts.massDeletion(folder, alarm.count);
    m_sink(qor_service::ALARM_STATUS_MASS_DELETION, qor_idlfile::ALM_STYLE_DEFAULT, text.keyIdTag,
           text.text);
    save();
}

// Call it only for a raised folder, since operator[] would add an entry for any other. The text is
// built before the erase because it needs the alarm's count.
void CMassDeletionWatch::clear(const std::string& folder) {
    const SAlarmText text = m_objTexts.massDeletion(folder, m_mapRaised[folder].count);
    m_sink(qor_service::ALARM_STATUS_MASS_DELETION, qor_idlfile::ALM_STYLE_CLEAR, text.keyIdTag,
           text.text);
    m_mapRaised.erase(folder);
    // Without forgetting the window and the readings, the burst just cleared could count towards
    // the next judgement.
    m_objWindow.forget(folder);
    m_objFileCounts.forget(folder);
    save();
}

void CMassDeletionWatch::clearRestored(Clock::time_point now) {
    if (m_mapRaised.empty() || (m_nextRestoredCheck && now < *m_nextRestoredCheck)) return;
    m_nextRestoredCheck = now + kRestoredCheckInterval;
    // The folders are collected first because clear() erases from m_mapRaised, which would
    // invalidate the iterator of the loop below; the copied names also outlive the erased keys.
    std::vector<std::string> back;
    for (auto& alarm : m_mapRaised) {
        if (allBack(alarm.first, alarm.second)) back.push_back(alarm.first);
    }
    for (const std::string& folder : back) {
        QLOG_INFO("the files deleted in folder %s are back", folder.c_str());
        clear(folder);
    }
}

bool CMassDeletionWatch::allBack(const std::string& folder, SRaised& raised) {
    const auto dir = m_mapFolders.find(folder);
    // A folder no longer configured has no directory to look in, so its alarm stays until a
    // request clears it.
    if (dir == m_mapFolders.end()) return false;
    // The count covers deletions whose events were never seen: with 1,700 files before and 200
    // left, restoring only the 1,000 seen gives 1,200, and the alarm stays.
    if (raised.before) {
        const std::optional<SFolderCounts> counts = folderCounts(folder);
        if (!counts || counts->files < *raised.before) return false;
    }
    std::error_code error;
    // Stops at the first path still missing. An error from exists() counts as missing and keeps
    // the alarm. The erasures are not saved here, so a restart may look for some paths again.
    while (!raised.paths.empty()) {
        if (!fs::exists(fs::path(dir->second) / *raised.paths.begin(), error)) return false;
        raised.paths.erase(raised.paths.begin());
    }
    return true;
}

void CMassDeletionWatch::load() {
    std::ifstream in(m_strStatePath);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    try {
        // The whole text is parsed before the first entry is stored, so a mapping error leaves
        // m_mapRaised empty. Loaded alarms are not sent to m_sink again.
        for (auto& entry : CJsonObjectMapper().readFromString<RaisedState>(text.str())) {
            SRaised& raised = m_mapRaised[entry.first];
            const std::vector<std::string> paths =
                entry.second.paths.value_or(std::vector<std::string>());
            raised.count = entry.second.count.value_or(static_cast<std::int64_t>(paths.size()));
            raised.before = entry.second.before;
            raised.paths.insert(paths.begin(), paths.end());
        }
    } catch (const CJsonMappingError& e) {
        QLOG_ERROR(
            "%s cannot be read (%s): the mass-deletion alarms raised before this start "
            "are cleared only by vantrel-ctl clear",
            m_strStatePath.c_str(), e.what());
    }
}

void CMassDeletionWatch::save() const {
    RaisedState state;
    for (const auto& raised : m_mapRaised) {
        state[raised.first] = {
            raised.second.count, raised.second.before,
            std::vector<std::string>(raised.second.paths.begin(), raised.second.paths.end())};
    }
    replaceFile(m_strStatePath, CJsonObjectMapper().writeToString(state));
}
