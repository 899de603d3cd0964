#include "syncthing/folders/FolderTallyFile.h"

#include "rest/JsonObjectMapper.h"

#include <fstream>
#include <sstream>

std::string folderTallyPath(const std::string& dataDir) {
    return dataDir + "/run/folder_tally.json";
}

std::optional<CFolderTallyFileDTO> readFolderTallies(const std::string& dataDir) {
    std::ifstream in(folderTallyPath(dataDir));
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    try {
        return CJsonObjectMapper().readFromString<CFolderTallyFileDTO>(text.str());
    } catch (const CJsonMappingError&) {
        return std::nullopt;
    }
}

const CFolderTallyDTO* findFolderTally(const CFolderTallyFileDTO& file, const std::string& id) {
    if (!file.folders) return nullptr;
    const auto found = file.folders->find(id);
    return found == file.folders->end() ? nullptr : &found->second;
}
