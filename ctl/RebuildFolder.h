// vantrel-ctl rebuild: a lost folder fetched again from the peers as a new replica.
// The running service does the rebuild (it alone changes Syncthing's folder list):
// Syncthing forgets the folder and its index, the service writes the folder's marker
// and pushes it back, and Syncthing, with nothing of its own in the folder, fetches
// every file and deletes nothing anywhere. This command checks that it can work, leaves
// the request, and waits until every file is here.
#pragma once

#include "ctl/CtlNode.h"

#include <chrono>
#include <string>

struct SRebuildOptions {
    bool force = false;  // also a folder that is not lost, and one that holds files
    std::chrono::seconds wait{600};
};

// 0 when the folder is whole again, 1 with the reason on standard error otherwise.
int rebuildFolder(const CCtlNode& node, const std::string& folder, const std::string& dir,
                  const SRebuildOptions& options);
