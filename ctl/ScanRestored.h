// The scan that makes Syncthing take restored files at once: only the directories they
// lie in, and a short wait for it. A folder of 300,000 files takes Syncthing longer to
// scan than anyone waits for a restore; the files are back once they are renamed into
// place, and Syncthing takes them as it scans on (or as its watcher notices them).
#pragma once

#include <chrono>
#include <string>
#include <vector>

class CCtlNode;

// Beyond this many directories the scan is of their top-level directories, and beyond
// this many of those, of the whole folder.
constexpr std::size_t kMostScannedDirs = 256;
// Syncthing scans on when the wait ends: the wait only lets a small restore say it was
// scanned.
constexpr std::chrono::milliseconds kScanWait{500};

// What to scan for files at `paths` (folder-relative): each one's directory, a file at
// the top its own path, none below another; nothing for the whole folder.
std::vector<std::string> scanTargets(const std::vector<std::string>& paths);

enum class ScanOutcome { Scanned, StillScanning, Refused };

// Asks the node's Syncthing to scan `subs` of `folder` and waits up to kScanWait; with
// Refused, `error` says why.
ScanOutcome scanRestored(const CCtlNode& node, const std::string& folder,
                         const std::vector<std::string>& subs, std::string& error);
