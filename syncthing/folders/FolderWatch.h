// The kernel's watch (inotify) over every directory of the synchronised folders, so a
// change is scanned as soon as it is complete instead of when Syncthing's own watcher
// gets to it (CChangeScans asks for the scans; Syncthing's watcher stays on, the
// fall-back for whatever this one misses).
//
// A file is reported when it is complete: closed after writing, renamed into place,
// deleted, or its attributes changed; never while it is written (no IN_MODIFY), so
// Syncthing never hashes it half-written on our account. A new directory is watched
// and reported whole. Left out: Syncthing's own files (.stfolder, .stversions,
// .stignore, its temporary files), the renames that end its pulls and the times it sets
// on each file it pulled, and the files moved into .stversions (a version kept of what
// a peer deleted or replaced), so what Syncthing does on a peer's behalf causes no
// scans; and whatever the folder's .stignore ignores. A file moved out of the folder
// otherwise is reported as deleted. .stversions is watched for that only: a move's two
// events share a cookie, and the one that lands there tells a version kept.
//
// Watching costs nothing while nothing changes: the thread sleeps in the kernel. The
// kernel's limit of watches (fs.inotify.max_user_watches, shared with Syncthing's
// watcher) is checked at every watch: a folder that reaches it is logged and left to
// Syncthing's own watcher whole.
#pragma once

#include "syncthing/folders/IgnoredPaths.h"
#include "syncthing/folders/ScanBatch.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CFolderWatch {
public:
    using Clock = CScanBatch::Clock;

    // Folder id to its directory.
    explicit CFolderWatch(const std::map<std::string, std::string>& folders);
    ~CFolderWatch();
    CFolderWatch(const CFolderWatch&) = delete;
    CFolderWatch& operator=(const CFolderWatch&) = delete;

    // The descriptor to wait on; -1 when the kernel gave none.
    int fd() const { return m_fd; }
    // The folders watched (a folder that reached the limit is not).
    std::set<std::string> watchedFolders() const;
    // Takes the events waiting, without blocking, into `batch`; a file moved to no place
    // watched is reported once they are all read. How many there were.
    std::size_t readEvents(CScanBatch& batch, Clock::time_point now);

private:
    struct SFolder {
        std::string root;
        CIgnoredPaths ignored;  // by its .stignore
        bool watched = true;
    };
    struct SWatch {
        std::string folder;
        std::string dir;  // relative to the folder's root; "" for the root
        bool kept = false;  // a directory of .stversions
    };
    struct SMoveOut {
        std::string folder;
        std::string path;
    };

    void take(const struct inotify_event& event, CScanBatch& batch, Clock::time_point now);
    bool reported(const struct inotify_event& event, const SWatch& watch, const std::string& path,
                  CScanBatch& batch, Clock::time_point now);
    void takeKept(const struct inotify_event& event, const SWatch& watch, const std::string& path);
    bool pulled(const struct inotify_event& event, const std::string& key);
    bool takenAsMove(const struct inotify_event& event, const std::string& folder,
                     const std::string& path, CScanBatch& batch, Clock::time_point now);
    static bool syncthingsOwn(const std::string& path, const std::string& name);
    bool skipped(const SFolder& folder, const std::string& path, const std::string& name) const;
    void watchTree(const std::string& folder, const std::string& dir, bool kept = false);
    enum class WatchResult { Watched, NotADirectory, LimitReached };
    WatchResult watchOne(const std::string& folder, const std::string& dir, bool kept);
    void unwatchTree(const std::string& folder, const std::string& dir);
    void giveUp(const std::string& folder);
    void reportMovesOut(CScanBatch& batch, Clock::time_point now);

    int m_fd = -1;
    std::map<std::string, SFolder> m_mapFolders;
    std::map<int, SWatch> m_mapWatches;  // watch descriptor -> directory
    std::set<uint32_t> m_setPullCookies;  // renames of Syncthing's temporary files
    std::set<std::string> m_setPulled;    // files a pull just renamed into place, by key
    std::map<uint32_t, SMoveOut> m_mapMovesOut;  // files moved away, by cookie, until the
                                                 // events waiting are all read
};
