/*
 * Lists the versions kept for a folder, tells whose change replaced each, narrows the list to what
 * is wanted and prints it. listKeptFiles joins two sources: a scan of the folder's directory,
 * which must succeed, and Syncthing's change events, which may be missing and then leave `by`
 * empty. describeKept matches the two by path and time. Both it and selectKeptFiles rely on the
 * versions coming newest first.
 */
#include "ctl/KeptFiles.h"

#include "kept/KeptName.h"
#include "node/KeptTally.h"
#include "rest/SyncthingCall.h"
#include "rest/SyncthingDto.h"
#include "rest/SyncthingFileDto.h"
#include "status/SyncthingTime.h"
#include "status/TextTable.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

namespace {

// Must be the mask the service polls: Syncthing buffers recent events per mask from the
// first request for it, so this one reaches back to the service's start.
const char* const kChangeEvents = "RemoteChangeDetected";

// The changes Syncthing applied to the folder's files, by node name where known.
PeerChanges peerChanges(const CCtlNode& node, const std::string& folder) {
    PeerChanges changes;
    const auto events = readSyncthing<DtoList<RemoteChangeDetectedEvent>>(
        [&] { return node.syncthing().getEvents(node.apiKey(), kChangeEvents, 0, 0); },
        node.mapper());
    if (!events || !*events) return changes;
    const std::map<std::string, std::string> names = node.nodeNamesByShortId();
    for (const RemoteChangeDetectedEvent& event : **events) {
        if (!event.data || event.data->folder.value_or("") != folder) continue;
        const std::optional<std::int64_t> atMs = parseSyncthingTimeMs(event.time.value_or(""));
        if (!atMs || !event.data->path || !event.data->modifiedBy) continue;
        const auto name = names.find(*event.data->modifiedBy);
        // The id from the event is looked up as it stands and is shown itself when no name is
        // known for it.
        changes[*event.data->path].push_back(
            {*atMs, name == names.end() ? *event.data->modifiedBy : name->second});
    }
    for (auto& path : changes) {
        // replacedBy takes the first change that fits, so each list must ascend by time. The
        // stable sort keeps changes with equal times in the order Syncthing gave them.
        std::stable_sort(path.second.begin(), path.second.end(),
                         [](const SPeerChange& a, const SPeerChange& b) { return a.atMs < b.atMs; });
    }
    return changes;
}

// The range includes fromMs and excludes beforeMs, so a change at the very moment the next version
// was kept belongs to that next version. With versions kept at 1000 and 5000 and changes at 1002
// and 5000, the older version gets the change at 1002 and the newer one the change at 5000.
std::optional<std::string> replacedBy(const std::vector<SPeerChange>& changes, std::int64_t fromMs,
                                      std::int64_t beforeMs) {
    for (const SPeerChange& change : changes) {
        if (change.atMs >= fromMs && change.atMs < beforeMs) return change.by;
    }
    return std::nullopt;
}

}  // namespace

CKeptFilesDTO describeKept(const std::string& folder, const std::vector<SKeptVersion>& versions,
                           const PeerChanges& changes, std::optional<std::int64_t> sinceMs) {
    CKeptFilesDTO kept;
    kept.folder = folder;
    // Newest first: the version met before is the path's next one.
    std::map<std::string, std::int64_t> nextKeptMs;
    for (const SKeptVersion& version : versions) {
        // The lookup must come before this version's own time is stored below; otherwise the
        // version would be its own upper bound and no change could fall in the range. The newest
        // version of a path finds no entry and has no upper bound.
        const auto next = nextKeptMs.find(version.path);
        const std::int64_t beforeMs =
            next == nextKeptMs.end() ? std::numeric_limits<std::int64_t>::max() : next->second;
        nextKeptMs[version.path] = version.keptAtMs;
        if (sinceMs && version.keptAtMs < *sinceMs) continue;
        const auto pathChanges = changes.find(version.path);
        CKeptFileDTO file{version.path, formatKeptTime(version.keptAtMs), version.keptAtMs,
                          version.size, std::nullopt, version.keptAs};
        if (pathChanges != changes.end())
            file.by = replacedBy(pathChanges->second, version.keptAtMs, beforeMs);
        // Versions older than sinceMs were skipped above, so the byte total and the count cover
        // only what is listed.
        kept.bytes += file.size;
        kept.files.push_back(file);
    }
    kept.count = static_cast<std::int64_t>(kept.files.size());
    return kept;
}

bool listKeptFiles(const CCtlNode& node, const std::string& folder, const std::string& folderDir,
                   std::optional<std::int64_t> sinceMs, CKeptFilesDTO& kept, std::string& error) {
    std::vector<SKeptVersion> versions;
    if (!scanKeptVersions(folderDir, versions, error)) return false;
    kept = describeKept(folder, versions, peerChanges(node, folder), sinceMs);
    return true;
}

namespace {

// The comparison as a directory uses a trailing slash, so "docs" names "docs/a.txt" but not
// "docs2/a.txt". `wanted` must not be empty, because back() needs a character; takePositional
// already refuses an empty PATH.
bool names(const std::string& wanted, const std::string& path) {
    const std::string dir = wanted.back() == '/' ? wanted : wanted + "/";
    return path == wanted || path.compare(0, dir.size(), dir) == 0;
}

}  // namespace

std::vector<CKeptFileDTO> selectKeptFiles(const std::vector<CKeptFileDTO>& files,
                                          const std::vector<std::string>& paths,
                                          std::optional<std::int64_t> atMs,
                                          std::vector<std::string>& unmatched) {
    std::vector<const CKeptFileDTO*> candidates;
    std::set<std::string> seenPaths;
    for (const CKeptFileDTO& file : files) {
        // Without a time, the first entry of a path is its newest version, and older ones fail the
        // insert. With a time, only versions kept at exactly that millisecond are candidates, so a
        // time between two versions finds neither.
        const bool wanted = atMs ? file.keptAtMs == *atMs : seenPaths.insert(file.path).second;
        if (wanted) candidates.push_back(&file);
    }
    if (paths.empty()) {
        std::vector<CKeptFileDTO> all;
        for (const CKeptFileDTO* file : candidates) all.push_back(*file);
        return all;
    }
    std::vector<CKeptFileDTO> selected;
    std::set<std::string> selectedAs;
    for (const std::string& wanted : paths) {
        bool matched = false;
        for (const CKeptFileDTO* file : candidates) {
            if (!names(wanted, file->path)) continue;
            matched = true;
            // keptAs tells versions apart, so overlapping arguments such as "docs" and
            // "docs/a.txt" select the file once, yet both count as matched.
            if (selectedAs.insert(file->keptAs).second) selected.push_back(*file);
        }
        if (!matched) unmatched.push_back(wanted);
    }
    return selected;
}

void dropHeldAgain(const std::string& folderDir, CKeptFilesDTO& kept) {
    const std::filesystem::path folder(folderDir);
    const std::filesystem::path keptDir = folder / kKeptDir;
    std::vector<CKeptFileDTO> missing;
    for (CKeptFileDTO& file : kept.files) {
        if (heldAgain(folder, file.path, keptDir / file.keptAs)) {
            // Taken off here because the total was summed over the full list; the count is set
            // anew after the loop.
            kept.bytes -= file.size;
            continue;
        }
        // The moved entry stays behind emptied in kept.files, which is replaced as a whole after
        // the loop.
        missing.push_back(std::move(file));
    }
    kept.files = std::move(missing);
    kept.count = static_cast<std::int64_t>(kept.files.size());
}

std::string formatKeptFiles(const CKeptFilesDTO& kept) {
    // One file can have several versions, so paths are counted apart: three versions of a.txt and
    // one of b.txt read "4 kept versions of 2 files".
    std::set<std::string> paths;
    for (const CKeptFileDTO& file : kept.files) paths.insert(file.path);
    const auto plural = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string text = kept.folder + ": " +
                       plural(kept.files.size(), "kept version", "kept versions") + " of " +
                       plural(paths.size(), "file", "files") + ", " + std::to_string(kept.bytes) +
                       " bytes\n";
    // An empty list gives the summary line alone, without a table heading.
    if (kept.files.empty()) return text;
    CTextTable table("");
    table.addRow({"KEPT AT", "SIZE", "BY", "PATH"});
    for (const CKeptFileDTO& file : kept.files) {
        table.addRow({file.keptAt, std::to_string(file.size), file.by.value_or("-"), file.path});
    }
    return text + table.format();
}
