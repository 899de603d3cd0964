#include "syncthing/health/HealthMonitor.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Logging.h"
#include "rest/FolderCompletion.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingCall.h"
#include "rest/SyncthingStatusDto.h"
#include "rest/SynctingRestOp.h"
#include "syncthing/folders/FolderGuard.h"

namespace {

// Freed on a folder's disk between two checks: its space is back.
const std::uint64_t kSpaceBackBytes = 1024 * 1024;

// Syncthing's own words for the faults our look at a folder's directory finds.
const char* const kPathMissing = "folder path missing";
const char* const kPathNotDirectory = "folder path not a directory";
const char* const kMarkerMissing = "folder marker missing";
const char* const kPathUnreadable = "folder path unreadable: ";
const char* const kErrorState = "error";

std::optional<std::string> directoryFault(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return kPathMissing;
    if (error) return kPathUnreadable + error.message();
    if (!std::filesystem::is_directory(status)) return kPathNotDirectory;
    if (::access(path.c_str(), R_OK | X_OK) != 0) {
        return kPathUnreadable + std::generic_category().message(errno);
    }
    return std::nullopt;
}

bool hasMarker(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(path) / kFolderMarker, error);
}

bool isConnected(const std::map<std::string, CConnectionDTO>& connections,
                 const std::string& deviceId) {
    const auto connection = connections.find(deviceId);
    return connection != connections.end() && connection->second.connected.value_or(false);
}

}  // namespace

void CHealthMonitor::CEpisode::raise(const AlarmSink& sink, qor_service::enAlarmStatus status,
                                     SAlarmText alarm) {
    if (m_optRaised) return;
    // A refusal is logged by the sink and not repeated, like every other alarm.
    sink(status, qor_idlfile::ALM_STYLE_DEFAULT, alarm.keyIdTag, alarm.text);
    m_optRaised = SRaised{status, std::move(alarm)};
}

void CHealthMonitor::CEpisode::clear(const AlarmSink& sink) {
    if (!m_optRaised) return;
    sink(m_optRaised->status, qor_idlfile::ALM_STYLE_CLEAR, m_optRaised->alarm.keyIdTag,
         m_optRaised->alarm.text);
    m_optRaised.reset();
}

CHealthMonitor::CHealthMonitor(CAlarmTexts texts, AlarmSink sink, SSyncthingApi syncthing,
                               std::map<std::string, std::string> folders, PeerSource peers,
                               ConnectionsObserver observer, LostFolders lost)
    : m_objTexts(std::move(texts)),
      m_sink(std::move(sink)),
      m_stSyncthing(std::move(syncthing)),
      m_peerSource(std::move(peers)),
      m_connectionsObserver(std::move(observer)),
      m_lostFolders(std::move(lost)) {
    for (auto& folder : folders) m_mapFolders[folder.first].path = std::move(folder.second);
}

// Checks keep to a grid of kCheckInterval, so that two checks are a whole number of
// intervals apart however late a cycle runs; after a longer gap the grid starts anew.
void CHealthMonitor::onCycle(bool eventPollAnswered, Clock::time_point now) {
    noteEventPoll(eventPollAnswered);
    if (!eventPollAnswered || (m_nextCheck && now < *m_nextCheck)) return;
    Clock::time_point checkTime = m_nextCheck.value_or(now);
    if (now - checkTime >= kCheckInterval) checkTime = now;
    m_nextCheck = checkTime + kCheckInterval;
    // Connections first: one cheap call, which a slow folder answer must not hold up.
    // When Syncthing stops answering midway the event poll reports it, and what was
    // not checked is checked next time.
    if (checkConnections(checkTime)) checkFolders();
}

std::map<std::string, double> CHealthMonitor::foldersBehind() const {
    std::map<std::string, double> behind;
    for (const auto& folder : m_mapFolders) {
        if (folder.second.completion && *folder.second.completion < 100) {
            behind[folder.first] = *folder.second.completion;
        }
    }
    return behind;
}

void CHealthMonitor::forgetPeer(const std::string& deviceId) {
    const auto peer = m_mapPeers.find(deviceId);
    if (peer == m_mapPeers.end()) return;
    peer->second.alarm.clear(m_sink);
    m_mapPeers.erase(peer);
}

void CHealthMonitor::clearRaised() {
    m_objSyncthingDown.clear(m_sink);
    for (auto& folder : m_mapFolders) folder.second.alarm.clear(m_sink);
    for (auto& peer : m_mapPeers) peer.second.alarm.clear(m_sink);
}

void CHealthMonitor::noteEventPoll(bool answered) {
    if (answered) {
        m_nQuietCycles = 0;
        m_objSyncthingDown.clear(m_sink);
        return;
    }
    m_nQuietCycles = std::min(m_nQuietCycles + 1, kQuietCycles);
    if (m_nQuietCycles == kQuietCycles) {
        m_objSyncthingDown.raise(m_sink, qor_service::ALARM_STATUS_SYNCTHING_DOWN,
                                 m_objTexts.syncthingDown());
    }
}

void CHealthMonitor::checkFolders() {
    for (auto& folder : m_mapFolders) {
        if (m_lostFolders && m_lostFolders(folder.first)) {
            judgeFolder(folder.first, folder.second, std::string());
            continue;
        }
        bool reachable = true;
        const std::optional<std::string> error =
            folderError(folder.first, folder.second, reachable);
        if (!reachable) return;
        judgeFolder(folder.first, folder.second, error);
    }
}

// Syncthing notices a folder's directory or marker gone only when it next scans the
// folder, so our own look at them comes first; once they are back, Syncthing is asked
// to scan, which ends an error state it may have entered meanwhile.
std::optional<std::string> CHealthMonitor::folderError(const std::string& folderId,
                                                       SFolderHealth& folder, bool& reachable) {
    if (const std::optional<std::string> fault = directoryFault(folder.path)) {
        folder.ownFault = true;
        return fault;
    }
    const bool marked = hasMarker(folder.path);
    if (folder.ownFault && marked) {
        folder.ownFault = false;
        // A long scan outlasts the time limit and goes on all the same.
        callSyncthing(
            [&] { return m_stSyncthing.restOp->scanFolder(m_stSyncthing.apiKey, folderId); });
    }
    SCallResult result = callSyncthing(
        [&] { return m_stSyncthing.restOp->getFolderStatus(m_stSyncthing.apiKey, folderId); });
    reachable = result.outcome != CallOutcome::Unreachable;
    const std::optional<CFolderStatusDTO> status =
        readBody<CFolderStatusDTO>(result, *m_stSyncthing.mapper);
    // No state: Syncthing does not have the folder yet (it gets it with the first push
    // and only then makes its marker).
    if (!status || status->state.value_or(std::string()).empty()) return std::nullopt;
    folder.completion = folderCompletion(*status);
    if (!marked) {
        folder.ownFault = true;
        return std::string(kMarkerMissing);
    }
    if (status->state == kErrorState) {
        // Syncthing looks at a folder's health again only when it next scans or pulls,
        // which after an error may be a minute away: a disk freed or remounted is
        // seen at the next check.
        callSyncthing(
            [&] { return m_stSyncthing.restOp->scanFolder(m_stSyncthing.apiKey, folderId); });
        return status->error.value_or(std::string());
    }
    // Files Syncthing cannot write (a read-only disk, say) leave the folder idle but
    // never complete.
    if (status->pullErrors.value_or(0) > 0) {
        retryPullWhenSpaceIsBack(folderId, folder);
        return pullErrorText(folderId, *status->pullErrors);
    }
    folder.freeAtPullErrors.reset();
    return std::string();
}

void CHealthMonitor::retryPullWhenSpaceIsBack(const std::string& folderId, SFolderHealth& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.path.c_str(), &disk) != 0) return;
    const std::uint64_t freeBytes = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    const bool spaceBack =
        folder.freeAtPullErrors && freeBytes >= *folder.freeAtPullErrors + kSpaceBackBytes;
    folder.freeAtPullErrors = freeBytes;
    if (!spaceBack) return;
    QLOG_INFO("folder %s: its disk has space again; it pulls now", folderId.c_str());
    for (const char* paused : {"{\"paused\":true}", "{\"paused\":false}"}) {
        callSyncthing([&] {
            return m_stSyncthing.restOp->patchFolder(m_stSyncthing.apiKey, folderId, paused);
        });
    }
}

std::string CHealthMonitor::pullErrorText(const std::string& folderId, std::int64_t count) {
    std::string text =
        std::to_string(count) + (count == 1 ? " item" : " items") + " cannot be synchronised";
    const auto errors = readSyncthing<CFolderErrorsDTO>(
        [&] { return m_stSyncthing.restOp->getFolderErrors(m_stSyncthing.apiKey, folderId); },
        *m_stSyncthing.mapper);
    if (errors && errors->errors && !errors->errors->empty()) {
        text += ": " + errors->errors->front().error.value_or(std::string());
    }
    return text;
}

// A check without a verdict ends a run of error checks but not a raised alarm.
void CHealthMonitor::judgeFolder(const std::string& folderId, SFolderHealth& folder,
                                 const std::optional<std::string>& error) {
    if (!error || error->empty()) {
        folder.errorChecks = 0;
        if (error) folder.alarm.clear(m_sink);
        return;
    }
    folder.errorChecks = std::min(folder.errorChecks + 1, kFolderErrorChecks);
    if (folder.errorChecks == kFolderErrorChecks) {
        folder.alarm.raise(m_sink, qor_service::ALARM_STATUS_FOLDER_ERROR,
                           m_objTexts.folderError(folderId, *error));
    }
}

bool CHealthMonitor::checkConnections(Clock::time_point now) {
    SCallResult result =
        callSyncthing([&] { return m_stSyncthing.restOp->getConnections(m_stSyncthing.apiKey); });
    const std::optional<CConnectionsDTO> answer =
        readBody<CConnectionsDTO>(result, *m_stSyncthing.mapper);
    if (!answer || !answer->connections) return result.outcome != CallOutcome::Unreachable;
    if (m_connectionsObserver) m_connectionsObserver(*answer->connections);
    const PeerNames peers = m_peerSource();
    std::vector<std::string> gone;
    for (const auto& peer : m_mapPeers) {
        if (peers.count(peer.first) == 0) gone.push_back(peer.first);
    }
    for (const std::string& deviceId : gone) forgetPeer(deviceId);
    for (const auto& peer : peers) {
        judgePeer(peer.first, peer.second, isConnected(*answer->connections, peer.first), now);
    }
    return true;
}

void CHealthMonitor::judgePeer(const std::string& deviceId, const std::string& peerName,
                               bool connected, Clock::time_point now) {
    SPeerHealth& peer = m_mapPeers[deviceId];
    if (connected) {
        peer.downSince.reset();
        peer.alarm.clear(m_sink);
        return;
    }
    if (!peer.downSince) peer.downSince = now;
    if (now - *peer.downSince >= kPeerDownLimit) {
        peer.alarm.raise(m_sink, qor_service::ALARM_STATUS_PEER_UNREACHABLE,
                         m_objTexts.peerUnreachable(deviceId, peerName));
    }
}
