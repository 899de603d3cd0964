// The files of this node's earlier replica of a folder, moved into the folder's kept
// files (.stversions) before a Syncthing that holds no index of the folder ever scans
// it. Left in place, they would go out as new versions of this device: files deleted
// elsewhere meanwhile would come back everywhere, files changed elsewhere would split
// into conflicts. Moved aside, the folder pulls the plant's state like a new node, and
// everything Syncthing finds in it is a change made since the start: it travels like
// any other write.
//
// Not moved: Syncthing's own entries (.stfolder, .stignore, .stversions), what the
// folder's .stignore keeps out of synchronisation, and files modified at or after
// `startedAt` (written since the service started: a write the node made, never the
// earlier replica's). A kept file takes the path it had; where the kept files already
// hold that path, Syncthing's version tag (name~YYYYMMDD-HHMMSS.ext) tells them apart.
// Its modification time becomes the move's, so keep_deleted_days counts from it, as
// for what Syncthing itself keeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct SKeptMove {
    std::string from;  // where the file was
    std::string to;    // where it is kept
};

struct SMovedAside {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t failures = 0;  // files that could not be moved (logged each)
    std::vector<SKeptMove> moves;
};

SMovedAside moveEarlierReplicaAside(const std::string& dir,
                                     std::chrono::system_clock::time_point startedAt);

// Puts moved files back where they were, when nothing has taken their place since; the
// number put back. For a plant where no peer holds anything of the folder: this node's
// earlier files are then all there is.
std::uint64_t putEarlierReplicaBack(const std::vector<SKeptMove>& moves);
