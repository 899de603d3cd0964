#include "syncthing/folders/FolderCatchUp.h"

#include "platform/Logging.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingCall.h"
#include "rest/SyncthingStatusDto.h"
#include "syncthing/folders/FolderGuard.h"

void CFolderCatchUp::begin(const std::set<std::string>& held,
                           const std::map<std::string, std::string>& folders) {
    for (const auto& folder : folders) {
        if (held.count(folder.first) != 0 || m_mapProgress.count(folder.first) != 0) continue;
        const SFolderLook look = lookAtFolder(folder.second);
        if (!look.marked || look.empty) continue;
        QLOG_WARN(
            "folder %s: syncthing holds no index of it while its directory holds this node's "
            "earlier files; it takes the plant's state before it offers any change",
            folder.first.c_str());
        m_mapProgress[folder.first];
    }
}

std::set<std::string> CFolderCatchUp::receiveOnly() const {
    std::set<std::string> folders;
    for (const auto& progress : m_mapProgress) folders.insert(progress.first);
    return folders;
}

bool CFolderCatchUp::onCycle(const SSyncthingApi& syncthing, bool peerConnected) {
    bool finished = false;
    for (auto it = m_mapProgress.begin(); it != m_mapProgress.end();) {
        if (step(syncthing, it->first, it->second, peerConnected)) {
            it = m_mapProgress.erase(it);
            finished = true;
        } else {
            ++it;
        }
    }
    return finished;
}

bool CFolderCatchUp::step(const SSyncthingApi& syncthing, const std::string& folder,
                          SProgress& progress, bool peerConnected) {
    const std::optional<CFolderStatusDTO> status = readSyncthing<CFolderStatusDTO>(
        [&] { return syncthing.restOp->getFolderStatus(syncthing.apiKey, folder); },
        *syncthing.mapper);
    // Not yet pushed, scanning, or pulling what the revert asked for: the next cycle.
    if (!status || status->state.value_or("") != "idle") return false;
    if (!progress.reverted) {
        return revertOnceThePlantIsKnown(syncthing, folder, *status, progress, peerConnected);
    }
    if (status->receiveOnlyTotalItems.value_or(1) == 0) {
        QLOG_INFO("folder %s has taken the plant's state; it synchronises as usual",
                  folder.c_str());
        return true;
    }
    // Changed on disk meanwhile: those changes are reverted too.
    callSyncthing([&] { return syncthing.restOp->revertFolder(syncthing.apiKey, folder); });
    return false;
}

bool CFolderCatchUp::revertOnceThePlantIsKnown(const SSyncthingApi& syncthing,
                                               const std::string& folder,
                                               const CFolderStatusDTO& status, SProgress& progress,
                                               bool peerConnected) {
    const std::int64_t globalItems = status.globalTotalItems.value_or(0);
    if (globalItems == 0) {
        if (peerConnected && ++progress.emptyCycles >= kMostEmptyCycles) {
            QLOG_WARN(
                "folder %s: no peer offered anything of it within %d s; it shares its own "
                "files as they are",
                folder.c_str(), kMostEmptyCycles);
            return true;
        }
        return false;
    }
    // The peers' index comes in batches: it has arrived once the count holds still.
    const bool settled = progress.lastGlobalItems == globalItems;
    progress.lastGlobalItems = globalItems;
    if (!settled) return false;
    if (!callSyncthing([&] {
             return syncthing.restOp->revertFolder(syncthing.apiKey, folder);
         }).answered()) {
        return false;
    }
    QLOG_INFO(
        "folder %s: the plant's state has arrived (%lld items); %lld local changes reverted, "
        "what the plant does not hold is kept in .stversions",
        folder.c_str(), static_cast<long long>(globalItems),
        static_cast<long long>(status.receiveOnlyTotalItems.value_or(0)));
    progress.reverted = true;
    return false;
}
