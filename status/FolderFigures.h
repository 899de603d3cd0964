// Each folder's conflict copies and kept files, for vantrel-status and vantrel-ctl:
// what the running service publishes (FolderTallyFile.h), read in a moment; while the
// service does not run (or has not published yet), the folders are walked instead,
// which at hundreds of thousands of files takes a good part of a second.
#pragma once

#include "node/ConflictCopies.h"
#include "node/FolderTallyFile.h"
#include "status/StatusReport.h"

#include <optional>
#include <string>
#include <vector>

// The tally the service now running published; nothing while it does not run or when
// the file is not its own. `dataDir`: ROOT/data.
std::optional<CFolderTallyFileDTO> readLiveFolderTallies(const std::string& dataDir);

// The conflict copies of the folder `id` at `dir`, sorted by path: from `live` when it
// holds the folder, from a walk otherwise.
std::vector<SConflictCopy> conflictCopiesOf(const std::optional<CFolderTallyFileDTO>& live,
                                            const std::string& id, const std::string& dir);

// Fills each folder's keptFiles, keptBytes, conflicts and conflictCopies.
void fillFolderFigures(const std::string& dataDir, std::vector<CFolderStateDTO>& folders);
