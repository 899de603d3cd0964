/*
 * Takes folders that hold files but have no index through a catch-up, and tells when each is done.
 * begin() moves the old files aside and opens a progress record; onCycle() runs step() on each
 * record and erases it once step() returns true. The list of moves is held in that record alone,
 * so the way back to the old places ends with it.
 */
#include "syncthing/folders/FolderCatchUp.h"

#include "platform/Logging.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingCall.h"
#include "rest/SyncthingStatusDto.h"
#include "syncthing/folders/EarlierReplica.h"
#include "syncthing/folders/FolderGuard.h"

void CFolderCatchUp::begin(const std::set<std::string>& held,
                           const std::map<std::string, std::string>& folders,
                           std::chrono::system_clock::time_point startedAt) {
    for (const auto& folder : folders) {
        // A folder already catching up is skipped: a second round would replace its list of moves,
        // and the files moved first could no longer be put back.
        if (held.count(folder.first) != 0 || m_mapProgress.count(folder.first) != 0) continue;
        const SFolderLook look = lookAtFolder(folder.second);
        if (!look.marked || look.empty) continue;
        const SMovedAside moved = moveEarlierReplicaAside(folder.second, startedAt);
        QLOG_WARN(
            "folder %s: syncthing holds no index of it while its directory holds this node's "
            "earlier files; %llu of them (%llu bytes) are kept in .stversions and the folder "
            "takes the plant's state",
            folder.first.c_str(), static_cast<unsigned long long>(moved.files),
            static_cast<unsigned long long>(moved.bytes));
        // The record is made even when no file was moved, so the folder still waits for the peers'
        // index.
        m_mapProgress[folder.first].movedAside = moved.moves;
    }
}

std::set<std::string> CFolderCatchUp::catchingUp() const {
    std::set<std::string> folders;
    for (const auto& progress : m_mapProgress) folders.insert(progress.first);
    return folders;
}

void CFolderCatchUp::onCycle(const SSyncthingApi& syncthing, const std::vector<std::string>& peers,
                             bool peerConnected) {
    for (auto it = m_mapProgress.begin(); it != m_mapProgress.end();) {
        if (step(syncthing, it->first, peers, it->second, peerConnected)) {
            it = m_mapProgress.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

// The index entries received from the peers, summed; nothing when Syncthing did not say.
std::optional<std::int64_t> peerSequence(const SSyncthingApi& syncthing, const std::string& folder,
                                         const std::vector<std::string>& peers) {
    std::int64_t sum = 0;
    for (const std::string& peer : peers) {
        const std::optional<CCompletionDTO> completion = readSyncthing<CCompletionDTO>(
            [&] { return syncthing.restOp->getCompletion(syncthing.apiKey, folder, peer); },
            *syncthing.mapper);
        // One missing answer voids the whole sum: a partial sum of 0 would pass for peers that
        // offer nothing and count towards giving up.
        if (!completion) return std::nullopt;
        sum += completion->sequence.value_or(0);
    }
    return sum;
}

}  // namespace

bool CFolderCatchUp::step(const SSyncthingApi& syncthing, const std::string& folder,
                          const std::vector<std::string>& peers, SProgress& progress,
                          bool peerConnected) {
    const std::optional<CFolderStatusDTO> status = readSyncthing<CFolderStatusDTO>(
        [&] { return syncthing.restOp->getFolderStatus(syncthing.apiKey, folder); },
        *syncthing.mapper);
    // Not pushed yet (no state), or Syncthing did not answer: the next cycle.
    if (!status || status->state.value_or("").empty()) return false;
    const std::optional<std::int64_t> sequence = peerSequence(syncthing, folder, peers);
    if (!sequence) return false;
    if (*sequence > 0) {
        // The peers' index comes in batches, all of it within the second after they
        // connect; it keeps growing while anyone writes, so it never needs to hold still.
        const bool arrived = progress.peerSequence > 0;
        progress.peerSequence = *sequence;
        // One sight of the index is not enough, as needing nothing may only mean that little of it
        // is in. With sums of 500, 520 and 530 and needs of 0, 30 and 0, the first check only
        // stores the sum, the second still needs items and the third finishes.
        if (!arrived || status->needTotalItems.value_or(0) > 0) return false;
        QLOG_INFO("folder %s has taken the plant's state; it synchronises as usual",
                  folder.c_str());
        return true;
    }
    // The order of the test matters: a cycle without a connected peer does not raise the count.
    // The count is a total and is not reset, and cycles where Syncthing gave no answer returned
    // earlier and are not in it.
    if (peerConnected && ++progress.emptyCycles >= kMostEmptyCycles) {
        // Files whose old place has been taken since are left in .stversions, so this number can
        // be lower than the number moved aside.
        const std::uint64_t putBack = putEarlierReplicaBack(progress.movedAside);
        QLOG_WARN(
            "folder %s: no peer offered anything of it within %d s; it shares its own files as "
            "they are (%llu put back from .stversions)",
            folder.c_str(), kMostEmptyCycles, static_cast<unsigned long long>(putBack));
        return true;
    }
    return false;
}
