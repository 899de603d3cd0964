#include "syncthing/folders/FolderRebuild.h"

#include "platform/Logging.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingCall.h"
#include "rest/SyncthingStatusDto.h"
#include "syncthing/folders/FolderGuard.h"

#include <filesystem>
#include <system_error>

namespace {

// A rebuild given up takes back the marker it wrote: left in place it would pass the
// folder for whole, while its missing files may still be local changes of a receive-only
// folder. Without it Syncthing stops the folder and the guard finds it lost again.
// .stfolder goes too when nothing else is in it: beside files already fetched, it would
// pass the folder for an earlier release's.
void takeMarkerBack(const std::string& dir) {
    const std::filesystem::path marker = std::filesystem::path(dir) / kFolderMarker;
    std::error_code error;
    std::filesystem::remove(marker, error);
    if (error) {
        QLOG_ERROR("cannot remove the marker %s: %s", marker.c_str(), error.message().c_str());
        return;
    }
    std::filesystem::remove(marker.parent_path(), error);  // only when empty
}

}  // namespace

CFolderRebuild::CFolderRebuild(std::string folder, std::string dir, SSyncthingApi syncthing)
    : m_strFolder(std::move(folder)),
      m_strDir(std::move(dir)),
      m_stSyncthing(std::move(syncthing)) {}

void CFolderRebuild::step() {
    Outcome outcome;
    switch (m_enStage) {
        case Stage::ReceiveOnly:
            outcome = makeReceiveOnly();
            break;
        case Stage::Scanning:
            outcome = revertWhenScanned();
            break;
        case Stage::Reverting:
            outcome = sendReceiveWhenReverted();
            break;
        case Stage::Done:
        case Stage::Failed:
            return;
    }
    if (outcome.value_or(false)) {
        m_enStage = static_cast<Stage>(static_cast<int>(m_enStage) + 1);
        return;
    }
    const bool unanswered = !outcome && ++m_nUnanswered >= kMostUnanswered;
    if (unanswered || ++m_nSteps >= kMostSteps) {
        QLOG_ERROR("the rebuild of folder %s did not finish: syncthing %s", m_strFolder.c_str(),
                   unanswered ? "did not answer its steps" : "did not reach the next step in time");
        if (m_enStage != Stage::ReceiveOnly) takeMarkerBack(m_strDir);
        m_enStage = Stage::Failed;
    }
}

CFolderRebuild::Outcome CFolderRebuild::makeReceiveOnly() {
    std::error_code error;
    std::filesystem::create_directories(m_strDir, error);
    const Outcome receiveOnly = setType("receiveonly");
    if (!receiveOnly.value_or(false)) return receiveOnly;
    if (error || !writeFolderMarker(m_strDir)) {
        QLOG_ERROR("cannot write the marker of folder %s into %s", m_strFolder.c_str(),
                   m_strDir.c_str());
        return false;
    }
    // A scan outlasting the time limit goes on all the same; the next step waits for it.
    callSyncthing(
        [&] { return m_stSyncthing.restOp->scanFolder(m_stSyncthing.apiKey, m_strFolder); });
    return true;
}

CFolderRebuild::Outcome CFolderRebuild::revertWhenScanned() {
    const std::optional<CFolderStatusDTO> status = folderStatus();
    if (!status) return std::nullopt;
    if (status->state.value_or("") != "idle") return false;
    if (!callSyncthing([&] {
             return m_stSyncthing.restOp->revertFolder(m_stSyncthing.apiKey, m_strFolder);
         }).answered()) {
        return std::nullopt;
    }
    return true;
}

CFolderRebuild::Outcome CFolderRebuild::sendReceiveWhenReverted() {
    const std::optional<CFolderStatusDTO> status = folderStatus();
    if (!status) return std::nullopt;
    if (status->receiveOnlyTotalItems.value_or(1) != 0) return false;
    return setType("sendreceive");
}

std::optional<CFolderStatusDTO> CFolderRebuild::folderStatus() const {
    return readSyncthing<CFolderStatusDTO>(
        [&] { return m_stSyncthing.restOp->getFolderStatus(m_stSyncthing.apiKey, m_strFolder); },
        *m_stSyncthing.mapper);
}

CFolderRebuild::Outcome CFolderRebuild::setType(const char* type) {
    const std::string body = std::string("{\"type\":\"") + type + "\"}";
    const SCallResult result = callSyncthing(
        [&] { return m_stSyncthing.restOp->patchFolder(m_stSyncthing.apiKey, m_strFolder, body); });
    if (result.outcome == CallOutcome::Refused) {
        QLOG_ERROR("syncthing refused to make folder %s %s: %s", m_strFolder.c_str(), type,
                   result.describe().c_str());
    }
    if (!result.answered()) return std::nullopt;
    return true;
}
