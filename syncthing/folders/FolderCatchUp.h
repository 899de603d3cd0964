// A folder that Syncthing starts without an index while its directory still holds the
// files of this node's earlier replica (a new home: the unusable home moved aside, a
// roll-back, a home deleted by hand; or a rebuild cut short). Shared as usual, its
// files would go out as new versions of this device: files deleted elsewhere meanwhile
// would come back everywhere, files changed elsewhere would split into conflicts.
//
// So it takes the plant's state first, with Syncthing's own means:
// 1. it is pushed receive-only: Syncthing scans it, and what it finds are local changes
//    of a receive-only folder, which it never sends as changes;
// 2. once the peers' index has arrived (the global state, which leaves those local
//    changes out, holds items, and held the same number a check before), the local
//    changes are reverted: a file the plant holds takes the plant's version (the one
//    on disk, if different, goes to the kept files), and a file the plant does not
//    hold (deleted elsewhere, or only ever made here) goes to the kept files
//    (.stversions), where `vantrel-ctl deleted` lists it;
// 3. once nothing is left to revert, the folder is pushed send-receive again.
// When no peer offers anything of the folder for kMostEmptyCycles cycles while a peer is
// connected (every node started anew at once, or the plant never held the folder), it
// is shared as it is: there is nothing to take, and only its own files to offer.
#pragma once

#include "rest/SyncthingApi.h"
#include "rest/SyncthingStatusDto.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

class CFolderCatchUp {
public:
    static constexpr int kMostEmptyCycles = 60;

    // At each start of Syncthing from a home the service prepared: of the `folders` (id
    // to directory), the ones Syncthing does not hold (`held`) whose directory holds the
    // service's marker and files. A catch-up under way goes on.
    void begin(const std::set<std::string>& held,
               const std::map<std::string, std::string>& folders);
    // Pushed receive-only while catching up.
    std::set<std::string> receiveOnly() const;
    // One step for each folder catching up. True when one finished: the folder list
    // must be pushed again.
    bool onCycle(const SSyncthingApi& syncthing, bool peerConnected);

private:
    struct SProgress {
        bool reverted = false;
        std::optional<std::int64_t> lastGlobalItems;
        int emptyCycles = 0;
    };
    // True when the folder has caught up.
    bool step(const SSyncthingApi& syncthing, const std::string& folder, SProgress& progress,
              bool peerConnected);
    bool revertOnceThePlantIsKnown(const SSyncthingApi& syncthing, const std::string& folder,
                                   const CFolderStatusDTO& status, SProgress& progress,
                                   bool peerConnected);

    std::map<std::string, SProgress> m_mapProgress;  // the folders catching up
};
