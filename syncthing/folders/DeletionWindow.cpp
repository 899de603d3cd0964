/*
 * Keeps a queue of deletions per folder with a count for each distinct path, and decides from it
 * when a burst is ready to be judged. Noting an event and asking what is due both drop aged
 * entries first, so times must not run backwards. due() only reports: a folder is named again at
 * each call until judged() records its size or its deletions age out.
 */
#include "syncthing/folders/DeletionWindow.h"

#include <algorithm>

void CDeletionWindow::noteDeleted(const std::string& folder, const std::string& path,
                                  Clock::time_point now) {
    SFolderWindow& window = m_mapFolders[folder];
    expire(window, now);
    // Tested before the path is added: adding it first would make the size differ from judgedSize,
    // and a new burst would keep an old start.
    if (!burstOngoing(window)) window.burstStart = now;
    window.deletions.push_back({now, path});
    ++window.pathCounts[path];
}

void CDeletionWindow::noteUnseen(const std::string& folder, Clock::time_point now) {
    SFolderWindow& window = m_mapFolders[folder];
    expire(window, now);
    if (!burstOngoing(window)) window.burstStart = now;
    window.unseen = true;
    window.lastUnseen = now;
}

std::vector<std::string> CDeletionWindow::due(Clock::time_point now) {
    std::vector<std::string> folders;
    for (auto it = m_mapFolders.begin(); it != m_mapFolders.end();) {
        SFolderWindow& window = it->second;
        expire(window, now);
        if (window.deletions.empty() && !window.unseen) {
            it = m_mapFolders.erase(it);
            continue;
        }
        const std::size_t size = window.pathCounts.size();
        Clock::time_point last = window.unseen ? window.lastUnseen : Clock::time_point::min();
        if (!window.deletions.empty()) last = std::max(last, window.deletions.back().at);
        const bool quiet = last + kQuiet <= now;
        const bool settled = quiet || window.burstStart + kLongestWait <= now;
        // After a judgement at 12 distinct paths, a 13th makes the folder due again; deleting one
        // of the 12 once more does not.
        const bool grown =
            size >= static_cast<std::size_t>(kLeastFiles) && size > window.judgedSize;
        if ((grown || window.unseen) && settled) {
            folders.push_back(it->first);
        } else if (quiet && size < static_cast<std::size_t>(kLeastFiles)) {
            // A burst too small to judge has ended: the next deletion begins a new one,
            // whose wait counts from it.
            window.judgedSize = size;
        }
        ++it;
    }
    return folders;
}

std::set<std::string> CDeletionWindow::deleted(const std::string& folder) const {
    std::set<std::string> paths;
    const auto found = m_mapFolders.find(folder);
    if (found == m_mapFolders.end()) return paths;
    for (const auto& path : found->second.pathCounts) paths.insert(path.first);
    return paths;
}

void CDeletionWindow::judged(const std::string& folder) {
    const auto found = m_mapFolders.find(folder);
    if (found == m_mapFolders.end()) return;
    found->second.judgedSize = found->second.pathCounts.size();
    found->second.unseen = false;
}

bool CDeletionWindow::isMassDeletion(std::int64_t deleted, std::int64_t remaining) {
    // With 10 deleted, 10 remaining is a mass deletion and 11 is not.
    return deleted >= kLeastFiles && deleted >= remaining;
}

void CDeletionWindow::expire(SFolderWindow& window, Clock::time_point now) {
    while (!window.deletions.empty() && window.deletions.front().at + kWindow <= now) {
        const auto count = window.pathCounts.find(window.deletions.front().path);
        if (--count->second == 0) window.pathCounts.erase(count);
        window.deletions.pop_front();
    }
    // Judged at 40 paths with 5 left in the window, judgedSize falls to 5, so 10 new paths count
    // as growth; at 40 they would go unnoticed.
    if (window.judgedSize > window.pathCounts.size()) window.judgedSize = window.pathCounts.size();
}
