/*
 * Builds a node's paths by joining strings. The data directory given to the constructor is the one
 * piece of state, and the path methods append their fixed part to it through inData; dataDirOf
 * derives that directory for a caller who knows where the executables are. The directories named
 * here have to be created by whoever uses them.
 */
#include "node/NodeLayout.h"

#include <filesystem>

std::string CNodeLayout::dataDirOf(const std::string& binDir) {
    // The ".." parts are resolved in the text, without following symbolic links:
    // "/srv/node/app/bin" gives "/srv/node/data".
    std::string dir = std::filesystem::path(binDir + "/../../data").lexically_normal().string();
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string CNodeLayout::inData(const char* relative) const {
    // `relative` must not start with a slash. A relative data directory gives paths relative to
    // the working directory.
    return m_strDataDir + "/" + relative;
}

std::string CNodeLayout::syncthingHome() const { return inData("syncthing_home"); }
std::string CNodeLayout::logDir() const { return inData("log"); }
std::string CNodeLayout::serviceLog() const { return inData("log/vantrel.log"); }
std::string CNodeLayout::syncthingLog() const { return inData("log/syncthing.log"); }
std::string CNodeLayout::alarmDir() const { return inData("alarm"); }
std::string CNodeLayout::alarmJournal() const { return inData("alarm/alarms.jsonl"); }
// The file paths below spell out "run/" themselves, so moving this directory means changing them
// too; the same goes for "log" and "alarm" above.
std::string CNodeLayout::runDir() const { return inData("run"); }
std::string CNodeLayout::statusFile() const { return inData("run/vantrel.status"); }
std::string CNodeLayout::apiKeyFile() const { return inData("run/syncthing-api.key"); }
std::string CNodeLayout::plantView() const { return inData("run/plant.json"); }
std::string CNodeLayout::folderTally() const { return inData("run/folder_tally.json"); }
std::string CNodeLayout::metrics() const { return inData("run/metrics.json"); }
std::string CNodeLayout::keptFilesCount() const { return inData("run/kept_files.count"); }
std::string CNodeLayout::restoredFilesCount() const { return inData("run/restored_files.count"); }
std::string CNodeLayout::massDeletions() const { return inData("run/mass_deletions.json"); }
std::string CNodeLayout::conflictsRaised() const { return inData("run/conflicts_raised"); }
std::string CNodeLayout::requestsDir() const { return inData("run/requests"); }
std::string CNodeLayout::rebuildLock() const { return inData("run/rebuild.lock"); }
