// Where everything of one node lives, each path named here once. A node is one install
// root, ROOT: its executables in ROOT/app/bin, its configuration in ROOT/cfg, and what
// it writes in ROOT/data, whose parts are named from that directory's path (a test
// gives its own). Nothing here touches the disk.
#pragma once

#include <string>

class CNodeLayout {
public:
    // ROOT/data of the node whose executables are in `binDir` (ROOT/app/bin).
    static std::string dataDirOf(const std::string& binDir);

    explicit CNodeLayout(std::string dataDir) : m_strDataDir(std::move(dataDir)) {}

    const std::string& dataDir() const { return m_strDataDir; }
    std::string syncthingHome() const;  // Syncthing's identity, index and configuration
    std::string logDir() const;
    std::string serviceLog() const;    // when no logging configuration says otherwise
    std::string syncthingLog() const;  // what Syncthing writes
    std::string alarmDir() const;
    std::string alarmJournal() const;     // the alarm records, one JSON object a line
    std::string runDir() const;           // the running service's state
    std::string statusFile() const;       // the process manager's record of the service
    std::string apiKeyFile() const;       // the node's own key of Syncthing's REST API
    std::string plantView() const;        // every node's last summary, as this node heard them
    std::string folderTally() const;      // each folder's conflict copies and kept files
    std::string metrics() const;          // the service's counters, for vantrel-status
    std::string keptFilesCount() const;   // the files kept as versions, by vantrel-keep and restores
    std::string restoredFilesCount() const;  // the kept versions restores put back
    std::string massDeletions() const;    // the deletions a peer made, per folder
    std::string conflictsRaised() const;  // present while alarm 1061 is raised
    std::string requestsDir() const;      // the operator's requests to the service
    std::string rebuildLock() const;      // held by a folder's rebuild

private:
    std::string inData(const char* relative) const;

    std::string m_strDataDir;
};
