/*
 * Loads the tally file of a data directory and looks up one folder; the returned pointer points
 * into `file` and is valid while that lives unchanged.
 */
#include "node/FolderTallyFile.h"

#include "node/NodeLayout.h"
#include "rest/JsonObjectMapper.h"

std::optional<CFolderTallyFileDTO> readFolderTallies(const std::string& dataDir) {
    return readJsonFile<CFolderTallyFileDTO>(CNodeLayout(dataDir).folderTally());
}

const CFolderTallyDTO* findFolderTally(const CFolderTallyFileDTO& file, const std::string& id) {
    if (!file.folders) return nullptr;
    const auto found = file.folders->find(id);
    return found == file.folders->end() ? nullptr : &found->second;
}
