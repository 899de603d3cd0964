/*
 * Locates and reads the published folder figures and looks up one folder in them.
 */
#include "syncthing/folders/FolderTallyFile.h"

#include "rest/JsonObjectMapper.h"


std::string folderTallyPath(const std::string& dataDir) {
    return dataDir + "/run/folder_tally.json";
}

std::optional<CFolderTallyFileDTO> readFolderTallies(const std::string& dataDir) {
    return readJsonFile<CFolderTallyFileDTO>(folderTallyPath(dataDir));
}

// The pointer leads into file and must not outlive it; null means no entry.
const CFolderTallyDTO* findFolderTally(const CFolderTallyFileDTO& file, const std::string& id) {
    if (!file.folders) return nullptr;
    const auto found = file.folders->find(id);
    return found == file.folders->end() ? nullptr : &found->second;
}
