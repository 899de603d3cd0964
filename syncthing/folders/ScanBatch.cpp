/*
 * Gathers changed paths per folder and hands them out as scan requests once the folder has come to
 * rest. changed() and changedAll() fill m_mapFolders, nextDue() tells when the earliest folder is
 * due, and takeDue() removes the due folders and returns their requests. Sets that grow large are
 * folded into their directories or into the whole folder, which bounds each request. A large
 * request pauses its folder, whose changes go on gathering meanwhile.
 */
#include "syncthing/folders/ScanBatch.h"

#include <algorithm>

namespace {

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Whether `path` or one of its directories is in `paths` already.
bool covered(const std::set<std::string>& paths, const std::string& path) {
    // For "a/b/c" this looks up "a/b/c", "a/b" and "a"; the root's "" ends the loop and is never
    // looked up.
    for (std::string at = path; !at.empty(); at = parentOf(at)) {
        if (paths.count(at) != 0) return true;
    }
    return false;
}

// Each directory with more than `perDirectory` entries in `paths` stands for them
// (`anyFolded` tells whether one did); "" (the folder's root) when that directory is
// the root. Paths under another one of the set are left out.
std::set<std::string> folded(const std::set<std::string>& paths, std::size_t perDirectory,
                             bool& anyFolded) {
    std::map<std::string, std::size_t> entries;
    for (const std::string& path : paths) ++entries[parentOf(path)];
    std::set<std::string> result;
    anyFolded = false;
    for (const std::string& path : paths) {
        const std::string parent = parentOf(path);
        // With a limit of 3, four entries of "a" become "a", while exactly three stay as they are.
        const bool fold = entries[parent] > perDirectory;
        anyFolded |= fold;
        result.insert(fold ? parent : path);
    }
    if (result.count(std::string()) != 0) return {std::string()};
    std::set<std::string> outermost;
    // A set is sorted, so "a" comes before "a/b" and is already in `outermost` when the paths
    // below it are checked.
    for (const std::string& path : result) {
        if (!covered(outermost, parentOf(path))) outermost.insert(path);
    }
    return outermost;
}

}  // namespace

void CScanBatch::changed(const std::string& folder, const std::string& path,
                         Clock::time_point now) {
    SFolder& waiting = m_mapFolders[folder];
    // Set only when nothing is waiting: dueAt() counts kMaxGather from here, and moving it with
    // each change would put the scan off without end.
    if (waiting.paths.empty() && !waiting.whole) waiting.first = now;
    waiting.last = now;
    add(waiting, path);
}

void CScanBatch::changedAll(const std::string& folder, Clock::time_point now) {
    SFolder& waiting = m_mapFolders[folder];
    if (waiting.paths.empty() && !waiting.whole) waiting.first = now;
    waiting.last = now;
    waiting.whole = true;
    waiting.paths.clear();
}

// The set stays small however long a burst lasts: past twice the limit it is folded
// into its directories, and past the limit still it is the whole folder.
void CScanBatch::add(SFolder& folder, const std::string& path) {
    if (folder.whole || covered(folder.paths, path)) return;
    folder.paths.insert(path);
    // Folding leaves at most kMaxPaths entries or the whole folder, so many more paths must arrive
    // before the next folding; its cost is not paid for each path.
    if (folder.paths.size() <= 2 * kMaxPaths) return;
    bool anyFolded = false;
    folder.paths = folded(folder.paths, kMaxPerDirectory, anyFolded);
    // Remembered because takeDue() may find nothing more to fold, yet the batch still has to count
    // as large.
    folder.folded |= anyFolded;
    if (folder.paths.size() > kMaxPaths || folder.paths.count(std::string()) != 0) {
        folder.whole = true;
        folder.paths.clear();
    }
}

CScanBatch::Clock::time_point CScanBatch::dueAt(const std::string& id,
                                                const SFolder& folder) const {
    // Each change moves the first limit on, but not the second, so a folder that never rests is
    // still scanned.
    const Clock::time_point settled = std::min(folder.last + kSettle, folder.first + kMaxGather);
    const auto paused = m_mapPausedUntil.find(id);
    return paused == m_mapPausedUntil.end() ? settled : std::max(settled, paused->second);
}

std::optional<CScanBatch::Clock::time_point> CScanBatch::nextDue() const {
    std::optional<Clock::time_point> next;
    for (const auto& folder : m_mapFolders) {
        const Clock::time_point due = dueAt(folder.first, folder.second);
        if (!next || due < *next) next = due;
    }
    return next;
}

std::vector<CScanBatch::SRequest> CScanBatch::takeDue(Clock::time_point now) {
    std::vector<SRequest> requests;
    for (auto folder = m_mapFolders.begin(); folder != m_mapFolders.end();) {
        if (dueAt(folder->first, folder->second) > now) {
            ++folder;
            continue;
        }
        bool anyFolded = false;
        const std::set<std::string> paths =
            folded(folder->second.paths, kMaxPerDirectory, anyFolded);
        const bool whole = folder->second.whole || paths.size() > kMaxPaths ||
                           paths.count(std::string()) != 0;
        const bool large = whole || anyFolded || folder->second.folded;
        // An empty list of paths asks for a scan of the whole folder.
        requests.push_back(SRequest{
            folder->first, whole ? std::vector<std::string>()
                                 : std::vector<std::string>(paths.begin(), paths.end())});
        if (large) m_mapPausedUntil[folder->first] = now + kLargeBatchPause;
        folder = m_mapFolders.erase(folder);
    }
    // A pause that is over no longer affects dueAt(), so it is dropped to keep the map from
    // growing.
    for (auto paused = m_mapPausedUntil.begin(); paused != m_mapPausedUntil.end();) {
        paused = paused->second <= now ? m_mapPausedUntil.erase(paused) : ++paused;
    }
    return requests;
}
