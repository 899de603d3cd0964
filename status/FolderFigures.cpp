/*
 * Fills in the kept-file and conflict figures of folders for a status report. Figures tallied by
 * the running service are preferred; where they are absent, the folder itself is examined. The
 * tallies are fetched once per call and used for all its folders, and the two kinds of figure fall
 * back independently.
 */
#include "status/FolderFigures.h"

#include "node/KeptTally.h"
#include "node/NodeLayout.h"
#include "status/ServiceProbe.h"

std::optional<CFolderTallyFileDTO> readLiveFolderTallies(const std::string& dataDir) {
    std::vector<std::string> undetermined;  // a service not known to run is not trusted
    const CServiceStateDTO service = probeService(CNodeLayout(dataDir), undetermined);
    if (!service.running.value_or(false) || !service.lockHolderPid) return std::nullopt;
    std::optional<CFolderTallyFileDTO> tally = readFolderTallies(dataDir);
    // A tally file can outlive the process that wrote it, so its pid must be that of the process
    // now holding the lock; figures left by an earlier run are refused.
    if (!tally || tally->pid != service.lockHolderPid) return std::nullopt;
    return tally;
}

std::vector<SConflictCopy> conflictCopiesOf(const std::optional<CFolderTallyFileDTO>& live,
                                            const std::string& id, const std::string& dir) {
    const CFolderTallyDTO* tally = live ? findFolderTally(*live, id) : nullptr;
    // A list that is present but empty is an answer, no conflicts, and spares the search of dir;
    // only an absent list or tally leads to it.
    if (!tally || !tally->conflictCopies) return findConflictCopies(dir);
    std::vector<SConflictCopy> copies;
    for (const std::string& path : *tally->conflictCopies) {
        if (std::optional<SConflictCopy> copy = parseConflictCopy(path)) copies.push_back(*copy);
    }
    return copies;
}

void fillFolderFigures(const std::string& dataDir, std::vector<CFolderStateDTO>& folders) {
    const std::optional<CFolderTallyFileDTO> live = readLiveFolderTallies(dataDir);
    for (CFolderStateDTO& folder : folders) {
        if (!folder.path) continue;
        const CFolderTallyDTO* tally = live ? findFolderTally(*live, folder.id) : nullptr;
        if (tally && tally->keptFiles) {
            folder.keptFiles = tally->keptFiles;
            folder.keptBytes = tally->keptBytes;
        } else if (const std::optional<SKeptTally> kept = tallyKeptFiles(*folder.path)) {
            folder.keptFiles = kept->files;
            folder.keptBytes = kept->bytes;
        }
        const std::vector<SConflictCopy> copies = conflictCopiesOf(live, folder.id, *folder.path);
        folder.conflicts = static_cast<int64_t>(copies.size());
        // The count above covers all copies; only the names listed are capped.
        for (std::size_t i = 0; i < copies.size() && i < kMostConflictCopiesNamed; ++i) {
            folder.conflictCopies.push_back(copies[i].path);
        }
    }
}
