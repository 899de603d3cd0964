// A folder that Syncthing starts without an index while its directory still holds the
// files of this node's earlier replica (a new home: the unusable home moved aside, a
// roll-back, a home deleted by hand; or a rebuild cut short). Shared as they are, those
// files would go out as new versions of this device: files deleted elsewhere meanwhile
// would come back everywhere, files changed elsewhere would split into conflicts.
//
// So, before Syncthing starts, the earlier replica is moved into the folder's kept
// files (EarlierReplica.h), where `vantrel-ctl deleted` lists it. The folder is shared
// send-receive from the start and pulls the plant's state like a new node; whatever it
// finds on disk was written since the start and travels like any write, or leaves a
// conflict copy where it meets a newer change. Nothing this node writes meanwhile is
// reverted or held back.
//
// The folder catches up until the plant's index has arrived (this node has received
// index entries of a peer, at this check and the one before) and it needs nothing more;
// or, when no peer offers anything of it for
// kMostEmptyCycles cycles while a peer is connected (every node started anew at once, or
// the plant never held the folder), there is nothing to take, and the earlier replica is
// put back and shared as it is.
// Meanwhile the node's status says it is catching up.
#pragma once

#include "rest/SyncthingApi.h"
#include "syncthing/folders/EarlierReplica.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CFolderCatchUp {
public:
    static constexpr int kMostEmptyCycles = 60;

    // At each start of Syncthing from a home the service prepared, before Syncthing
    // runs: of the `folders` (id to directory), the ones Syncthing does not hold (`held`)
    // whose directory holds the service's marker and files have their earlier replica
    // moved aside (files modified before `startedAt`) and catch up. A catch-up under way
    // goes on.
    void begin(const std::set<std::string>& held,
               const std::map<std::string, std::string>& folders,
               std::chrono::system_clock::time_point startedAt);
    // The folders catching up.
    std::set<std::string> catchingUp() const;
    // One check of each folder catching up; `peers`: the devices of the peer table.
    void onCycle(const SSyncthingApi& syncthing, const std::vector<std::string>& peers,
                 bool peerConnected);

private:
    struct SProgress {
        std::int64_t peerSequence = 0;  // the peers' index entries, at the last check
        int emptyCycles = 0;
        std::vector<SKeptMove> movedAside;
    };
    // True when the folder has caught up.
    bool step(const SSyncthingApi& syncthing, const std::string& folder,
              const std::vector<std::string>& peers, SProgress& progress, bool peerConnected);

    std::map<std::string, SProgress> m_mapProgress;  // the folders catching up
};
