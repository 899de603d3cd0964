#include "syncthing/folders/FolderWatch.h"

#include "kept/KeptVersions.h"
#include "platform/Logging.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

const uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE |
                       IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// Renames of temporary files whose other half never came (moved out of the folder),
// and pulled files whose times were never set, are forgotten past this many.
const std::size_t kMaxPullCookies = 4096;

std::string joined(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + "/" + name;
}

std::string firstComponent(const std::string& path) { return path.substr(0, path.find('/')); }

// Syncthing's temporary files: ".syncthing.NAME.tmp", and "~syncthing~NAME.tmp" on
// file systems where a leading dot is awkward.
bool isTemporary(const std::string& name) {
    return fnmatch(".syncthing.*.tmp", name.c_str(), FNM_PERIOD) == 0 ||
           fnmatch("~syncthing~*.tmp", name.c_str(), 0) == 0;
}

template <typename T>
void remember(std::set<T>& items, const T& item) {
    if (items.size() >= kMaxPullCookies) items.clear();
    items.insert(item);
}

bool isDirectory(const std::string& path, unsigned char type) {
    if (type != DT_UNKNOWN) return type == DT_DIR;
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isSymlink(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string watchLimit() {
    std::ifstream file("/proc/sys/fs/inotify/max_user_watches");
    std::string limit;
    return std::getline(file, limit) ? limit : "?";
}

}  // namespace

CFolderWatch::CFolderWatch(const std::map<std::string, std::string>& folders) {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        QLOG_WARN("cannot watch the synchronised folders for changes (%s): syncthing's own "
                  "watcher scans them",
                  std::strerror(errno));
        return;
    }
    for (const auto& folder : folders) {
        m_mapFolders.emplace(folder.first,
                             SFolder{folder.second, CIgnoredPaths::ofFolder(folder.second), true});
        watchTree(folder.first, std::string());
        watchTree(folder.first, kKeptDir, true);
    }
}

CFolderWatch::~CFolderWatch() {
    if (m_fd >= 0) ::close(m_fd);
}

std::set<std::string> CFolderWatch::watchedFolders() const {
    std::set<std::string> watched;
    for (const auto& folder : m_mapFolders) {
        if (folder.second.watched) watched.insert(folder.first);
    }
    return watched;
}

std::size_t CFolderWatch::readEvents(CScanBatch& batch, Clock::time_point now) {
    alignas(struct inotify_event) char buffer[64 * 1024];
    std::size_t events = 0;
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0) break;  // EAGAIN: nothing waits any more
        for (ssize_t at = 0; at < length; ++events) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            take(*event, batch, now);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
    reportMovesOut(batch, now);
    return events;
}

// The files moved away whose other half never came left the folder: they are gone.
void CFolderWatch::reportMovesOut(CScanBatch& batch, Clock::time_point now) {
    for (const auto& move : m_mapMovesOut) batch.changed(move.second.folder, move.second.path, now);
    m_mapMovesOut.clear();
}

void CFolderWatch::take(const struct inotify_event& event, CScanBatch& batch,
                        Clock::time_point now) {
    if (event.mask & IN_Q_OVERFLOW) {
        for (const std::string& folder : watchedFolders()) batch.changedAll(folder, now);
        return;
    }
    const auto watch = m_mapWatches.find(event.wd);
    if (watch == m_mapWatches.end()) return;
    if (event.mask & IN_IGNORED) {
        m_mapWatches.erase(watch);
        return;
    }
    if (event.len == 0) return;  // the watched directory itself: its parent reports it
    const SWatch where = watch->second;
    const std::string path = joined(where.dir, event.name);
    if (where.kept) return takeKept(event, where, path);
    if (reported(event, where, path, batch, now)) batch.changed(where.folder, path, now);
}

// Of .stversions only two things matter: a file moved in is a version kept, so its
// move out of the folder is no change to scan; and a new directory, watched in turn.
void CFolderWatch::takeKept(const struct inotify_event& event, const SWatch& watch,
                            const std::string& path) {
    if (event.mask & IN_MOVED_TO) m_mapMovesOut.erase(event.cookie);
    const bool directory = (event.mask & IN_ISDIR) != 0;
    if (directory && (event.mask & IN_MOVED_FROM)) unwatchTree(watch.folder, path);
    if (directory && (event.mask & (IN_CREATE | IN_MOVED_TO))) watchTree(watch.folder, path, true);
}

// Whether the event is a change to scan; new and moved directories are watched here.
// The names Syncthing's pulls write come first: their checks cost next to nothing, and a
// pull is six events a file.
bool CFolderWatch::reported(const struct inotify_event& event, const SWatch& watch,
                            const std::string& path, CScanBatch& batch, Clock::time_point now) {
    const std::string name = event.name;
    const SFolder& folder = m_mapFolders.at(watch.folder);
    const bool directory = (event.mask & IN_ISDIR) != 0;
    if (syncthingsOwn(path, name)) {
        if ((event.mask & IN_MOVED_FROM) && isTemporary(name)) remember(m_setPullCookies, event.cookie);
        if (directory && path == kKeptDir && (event.mask & (IN_CREATE | IN_MOVED_TO)))
            watchTree(watch.folder, path, true);
        return false;
    }
    if (pulled(event, watch.folder + '\0' + path) || folder.ignored.ignored(path)) return false;
    if (takenAsMove(event, watch.folder, path, batch, now)) return false;
    // A new file is reported when its writer closes it; a new link has no close.
    if ((event.mask & IN_CREATE) && !directory) return isSymlink(folder.root + "/" + path);
    // Syncthing sets the times of every directory it pulls into: left to its watcher.
    if (directory && event.mask == (IN_ATTRIB | IN_ISDIR)) return false;
    if (directory && (event.mask & IN_MOVED_FROM)) unwatchTree(watch.folder, path);
    if (directory && (event.mask & (IN_CREATE | IN_MOVED_TO))) watchTree(watch.folder, path);
    return true;
}

// A pull's rename into place is Syncthing's own, and so is the first event of the path
// after it, when it sets the file's modification time.
bool CFolderWatch::pulled(const struct inotify_event& event, const std::string& key) {
    if ((event.mask & IN_MOVED_TO) && m_setPullCookies.erase(event.cookie) != 0) {
        remember(m_setPulled, key);
        return true;
    }
    return m_setPulled.erase(key) != 0 && event.mask == IN_ATTRIB;
}

// A file moved away waits for the other half of its move (see readEvents); one moved
// here from elsewhere in the folder reports where it came from too. True when the event
// needs no report of its own.
bool CFolderWatch::takenAsMove(const struct inotify_event& event, const std::string& folder,
                               const std::string& path, CScanBatch& batch, Clock::time_point now) {
    if (event.mask & IN_MOVED_TO) {
        const auto from = m_mapMovesOut.find(event.cookie);
        if (from != m_mapMovesOut.end()) {
            batch.changed(from->second.folder, from->second.path, now);
            m_mapMovesOut.erase(from);
        }
    }
    if ((event.mask & IN_MOVED_FROM) && (event.mask & IN_ISDIR) == 0) {
        m_mapMovesOut[event.cookie] = SMoveOut{folder, path};
        return true;
    }
    return false;
}

bool CFolderWatch::syncthingsOwn(const std::string& path, const std::string& name) {
    const std::string top = firstComponent(path);
    if (top == ".stfolder" || top == kKeptDir || path == ".stignore") return true;
    return isTemporary(name);
}

bool CFolderWatch::skipped(const SFolder& folder, const std::string& path,
                           const std::string& name) const {
    return syncthingsOwn(path, name) || folder.ignored.ignored(path);
}

// The directory and every directory under it, but what is skipped (of the folder's own
// tree, not of .stversions) and links.
void CFolderWatch::watchTree(const std::string& folder, const std::string& dir, bool kept) {
    std::vector<std::string> pending{dir};
    while (!pending.empty() && m_mapFolders.at(folder).watched) {
        const std::string next = pending.back();
        pending.pop_back();
        const WatchResult result = watchOne(folder, next, kept);
        if (result == WatchResult::LimitReached) return giveUp(folder);
        if (result == WatchResult::NotADirectory) continue;  // gone, or a link: not followed
        const SFolder& watched = m_mapFolders.at(folder);
        const std::string absolute = next.empty() ? watched.root : watched.root + "/" + next;
        DIR* listing = ::opendir(absolute.c_str());
        if (listing == nullptr) continue;  // gone meanwhile, or not ours to read
        while (const struct dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = joined(next, name);
            if ((kept || !skipped(watched, path, name)) &&
                isDirectory(absolute + "/" + name, entry->d_type))
                pending.push_back(path);
        }
        ::closedir(listing);
    }
}

// A directory gone meanwhile is no fault.
CFolderWatch::WatchResult CFolderWatch::watchOne(const std::string& folder, const std::string& dir,
                                                 bool kept) {
    const SFolder& watched = m_mapFolders.at(folder);
    const std::string absolute = dir.empty() ? watched.root : watched.root + "/" + dir;
    const int wd = ::inotify_add_watch(m_fd, absolute.c_str(), kMask);
    if (wd < 0) return errno == ENOSPC ? WatchResult::LimitReached : WatchResult::NotADirectory;
    m_mapWatches[wd] = SWatch{folder, dir, kept};
    return WatchResult::Watched;
}

void CFolderWatch::unwatchTree(const std::string& folder, const std::string& dir) {
    for (auto watch = m_mapWatches.begin(); watch != m_mapWatches.end();) {
        const SWatch& one = watch->second;
        const bool under = dir.empty() || one.dir == dir || one.dir.rfind(dir + "/", 0) == 0;
        if (one.folder != folder || !under) {
            ++watch;
            continue;
        }
        ::inotify_rm_watch(m_fd, watch->first);
        watch = m_mapWatches.erase(watch);
    }
}

void CFolderWatch::giveUp(const std::string& folder) {
    QLOG_WARN("the kernel's limit of inotify watches (fs.inotify.max_user_watches = %s) is "
              "reached: changes in folder %s are left to syncthing's own watcher",
              watchLimit().c_str(), qor_public::escapeForLog(folder).c_str());
    unwatchTree(folder, std::string());
    m_mapFolders.at(folder).watched = false;
}
