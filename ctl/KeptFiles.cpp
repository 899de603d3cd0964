#include "ctl/KeptFiles.h"

#include "rest/SyncthingCall.h"
#include "rest/SyncthingDto.h"
#include "rest/SyncthingFileDto.h"
#include "status/SyncthingTime.h"
#include "status/TextTable.h"
#include "syncthing/folders/KeptTally.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace {

// Must be the mask the service polls: Syncthing buffers recent events per mask from the
// first request for it, so this one reaches back to the service's start.
const char* const kChangeEvents = "RemoteChangeDetected";

// Folder path to the short id of the device whose change Syncthing applied last.
std::map<std::string, std::string> changedBy(const CCtlNode& node, const std::string& folder) {
    std::map<std::string, std::string> by;
    const auto events = readSyncthing<DtoList<RemoteChangeDetectedEvent>>(
        [&] { return node.syncthing().getEvents(node.apiKey(), kChangeEvents, 0, 0); },
        node.mapper());
    if (!events || !*events) return by;
    for (const RemoteChangeDetectedEvent& event : **events) {
        if (!event.data || event.data->folder.value_or("") != folder) continue;
        if (event.data->path && event.data->modifiedBy)
            by[*event.data->path] = *event.data->modifiedBy;
    }
    return by;
}

std::optional<std::string> nodeOf(const std::string& path,
                                  const std::map<std::string, std::string>& by,
                                  const std::map<std::string, std::string>& names) {
    const auto shortId = by.find(path);
    if (shortId == by.end()) return std::nullopt;
    const auto name = names.find(shortId->second);
    return name == names.end() ? shortId->second : name->second;
}

// The newest of a path's kept versions.
std::optional<CKeptFileDTO> newestVersion(const std::string& path,
                                          const std::vector<CFileVersionDTO>& versions) {
    std::optional<CKeptFileDTO> newest;
    for (const CFileVersionDTO& version : versions) {
        const std::optional<std::int64_t> keptAtMs =
            parseSyncthingTimeMs(version.versionTime.value_or(""));
        if (!keptAtMs || (newest && newest->keptAtMs >= *keptAtMs)) continue;
        newest = CKeptFileDTO{path, *version.versionTime, *keptAtMs, version.size.value_or(0),
                              std::nullopt};
    }
    return newest;
}

}  // namespace

bool listKeptFiles(const CCtlNode& node, const std::string& folder,
                   std::optional<std::int64_t> sinceMs, CKeptFilesDTO& kept, std::string& error) {
    SCallResult result =
        callSyncthing([&] { return node.syncthing().getFolderVersions(node.apiKey(), folder); });
    const auto versions = readBody<FileVersionsDTO>(result, node.mapper());
    if (!result.answered()) {
        error = "Syncthing does not answer: " + result.describe();
        return false;
    }
    const std::map<std::string, std::string> by = changedBy(node, folder);
    const std::map<std::string, std::string> names = node.nodeNamesByShortId();
    kept = CKeptFilesDTO();
    kept.folder = folder;
    for (const auto& path : *versions) {
        std::optional<CKeptFileDTO> file = newestVersion(path.first, path.second);
        if (!file || (sinceMs && file->keptAtMs < *sinceMs)) continue;
        file->by = nodeOf(path.first, by, names);
        kept.bytes += file->size;
        kept.files.push_back(*file);
    }
    std::stable_sort(
        kept.files.begin(), kept.files.end(),
        [](const CKeptFileDTO& a, const CKeptFileDTO& b) { return a.keptAtMs > b.keptAtMs; });
    kept.count = static_cast<std::int64_t>(kept.files.size());
    return true;
}

std::vector<CKeptFileDTO> selectKeptFiles(const std::vector<CKeptFileDTO>& files,
                                          const std::vector<std::string>& paths,
                                          std::vector<std::string>& unmatched) {
    if (paths.empty()) return files;
    std::vector<CKeptFileDTO> selected;
    for (const std::string& wanted : paths) {
        const std::string dir = wanted.back() == '/' ? wanted : wanted + "/";
        bool matched = false;
        for (const CKeptFileDTO& file : files) {
            if (file.path != wanted && file.path.compare(0, dir.size(), dir) != 0) continue;
            matched = true;
            const bool already =
                std::any_of(selected.begin(), selected.end(),
                            [&](const CKeptFileDTO& s) { return s.path == file.path; });
            if (!already) selected.push_back(file);
        }
        if (!matched) unmatched.push_back(wanted);
    }
    return selected;
}

void dropHeldAgain(const std::string& folderDir, CKeptFilesDTO& kept) {
    const std::filesystem::path folder(folderDir);
    const std::filesystem::path keptDir = folder / ".stversions";
    std::vector<CKeptFileDTO> missing;
    for (CKeptFileDTO& file : kept.files) {
        if (heldAgain(folder, file.path, keptDir / file.path)) {
            kept.bytes -= file.size;
            continue;
        }
        missing.push_back(std::move(file));
    }
    kept.files = std::move(missing);
    kept.count = static_cast<std::int64_t>(kept.files.size());
}

std::string formatKeptFiles(const CKeptFilesDTO& kept) {
    std::string text = kept.folder + ": " + std::to_string(kept.count) + " kept file" +
                       (kept.count == 1 ? "" : "s") + ", " + std::to_string(kept.bytes) +
                       " bytes\n";
    if (kept.files.empty()) return text;
    CTextTable table("");
    table.addRow({"KEPT AT", "SIZE", "BY", "PATH"});
    for (const CKeptFileDTO& file : kept.files) {
        table.addRow({file.keptAt, std::to_string(file.size), file.by.value_or("-"), file.path});
    }
    return text + table.format();
}
