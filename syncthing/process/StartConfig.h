// What each start writes into Syncthing's config.xml before Syncthing reads it, so
// that nothing Syncthing does in its first seconds escapes the service: the closed
// network's options, a GUI that answers the API key only, the watcher delay, and no
// peer or folder from an earlier run that this run has not confirmed. Kept folders
// stay (with their index); the first push shares them again.
#pragma once

#include <QString>
#include <map>
#include <set>
#include <string>

class QDomDocument;

struct SStartConfig {
    std::string ownDeviceId;
    std::map<std::string, std::string> folders;  // id -> path of the folders this start keeps
    bool closedNetwork = true;
    int watchDelayS = 1;
    int keepDeletedDays = 30;     // 0: nothing is kept
    std::string keepCommand;      // vantrel-keep; empty: Syncthing's trash can
    std::string guiAddress;       // host:port of the REST API
    std::string guiUser;          // with the hash: no request without the API key gets in
    std::string guiPasswordHash;  // bcrypt
};

// Applies `start` to a Syncthing configuration document:
// - devices other than this node's own are removed; the bus announces the peers again;
// - a folder stays only with the same id and path as configured now (any other would
//   be shared again, or its index would describe another directory), shared with no
//   peer until the first push; each kept folder and the folder defaults, which
//   Syncthing fills pushed folders from, get the watcher delay, the service's own
//   folder marker (see FolderGuard.h) and the kept files (every version, through
//   keepCommand, or Syncthing's trash can cleaned out after keepDeletedDays without
//   one; none for 0);
// - with closedNetwork, no global discovery, relays, NAT traversal, crash or usage
//   reports, or upgrades; local discovery stays on;
// - Syncthing dials a device it cannot reach every 5 s, not every 60 s;
// - the GUI listens on guiAddress without TLS and asks for the user and password.
// Returns the folders kept: the ones whose index Syncthing still holds.
std::set<std::string> applyStartConfig(QDomDocument& config, const SStartConfig& start);

// Reads the config.xml at `path`, applies `start` and replaces the file (mode 0600)
// in one rename, with `keptFolders` the folders kept. False, with `error` set, when it
// cannot.
bool writeStartConfig(const QString& path, const SStartConfig& start,
                      std::set<std::string>& keptFolders, std::string& error);

// A bcrypt hash of no password anyone knows: the GUI's password.
std::string unknowablePasswordHash();
