// The kernel's watch (inotify) over every directory of the synchronised folders, so a
// change is scanned as soon as it is complete instead of when Syncthing's own watcher
// gets to it (CChangeScans asks for the scans; Syncthing's watcher stays on, the
// fall-back for whatever this one misses).
//
// A file is reported when it is complete: closed after writing, renamed into place,
// deleted, or its attributes changed; never while it is written (no IN_MODIFY), so
// Syncthing never hashes it half-written on our account. A new directory is watched
// and reported whole. Left out: Syncthing's own files (.stfolder, .stversions,
// .stignore, its temporary files) and the renames that end its pulls, so the files it
// writes itself cause no scans; and whatever the folder's .stignore ignores.
//
// Watching costs nothing while nothing changes: the thread sleeps in the kernel. The
// kernel's limit of watches (fs.inotify.max_user_watches, shared with Syncthing's
// watcher) is checked at every watch: a folder that reaches it is logged and left to
// Syncthing's own watcher whole.
#pragma once

#include "syncthing/folders/IgnoredPaths.h"
#include "syncthing/folders/ScanBatch.h"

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
    // Takes the events waiting, without blocking, into `batch`.
    void readEvents(CScanBatch& batch, Clock::time_point now);

private:
    struct SFolder {
        std::string root;
        CIgnoredPaths ignored;  // by its .stignore
        bool watched = true;
    };
    struct SWatch {
        std::string folder;
        std::string dir;  // relative to the folder's root; "" for the root
    };

    void take(const struct inotify_event& event, CScanBatch& batch, Clock::time_point now);
    bool reported(const struct inotify_event& event, const SWatch& watch, const std::string& path);
    bool skipped(const SFolder& folder, const std::string& path, const std::string& name) const;
    void watchTree(const std::string& folder, const std::string& dir);
    bool watchOne(const std::string& folder, const std::string& dir);
    void unwatchTree(const std::string& folder, const std::string& dir);
    void giveUp(const std::string& folder);

    int m_fd = -1;
    std::map<std::string, SFolder> m_mapFolders;
    std::map<int, SWatch> m_mapWatches;  // watch descriptor -> directory
    std::set<uint32_t> m_setPullCookies;  // renames of Syncthing's temporary files
};
