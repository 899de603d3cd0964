/*
 * Keeps each folder's conflict copies and kept-file count in memory and writes them to one file
 * when they differ from what was last written. Copies enter through a walk of the folder or
 * through changed, and leave when checkCopies no longer finds them on disk. changed counts no kept
 * files: it notes times, from which onCycle decides whether a count is due. Nothing here locks, so
 * the calls must not overlap.
 */
#include "syncthing/folders/FolderTally.h"

#include "node/ConflictCopies.h"
#include "node/FolderTallyFile.h"
#include "node/NodeLayout.h"
#include "platform/ReplaceFile.h"
#include "rest/JsonObjectMapper.h"

#include <unistd.h>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

CFolderTally::CFolderTally(std::map<std::string, std::string> folders, std::string dataDir)
    : m_strDataDir(std::move(dataDir)) {
    for (auto& folder : folders) {
        SFolder& tally = m_mapFolders[folder.first];
        tally.dir = std::move(folder.second);
        walkForCopies(tally);
    }
}

void CFolderTally::changed(const std::string& folder, const std::vector<std::string>& conflictNames,
                           Clock::time_point now) {
    const auto found = m_mapFolders.find(folder);
    if (found == m_mapFolders.end()) return;
    SFolder& tally = found->second;
    for (const std::string& name : conflictNames) {
        std::error_code error;
        // Only a new name that parses as a conflict copy and is a regular file on disk is taken; a
        // link is not followed and does not count.
        if (!parseConflictCopy(name) || tally.copies.count(name) != 0 ||
            !fs::is_regular_file(fs::symlink_status(fs::path(tally.dir) / name, error))) {
            continue;  // a copy's removal is reported too
        }
        tally.copies.insert(name);
        m_bCopiesAdded = true;
    }
    // The first uncounted change stays fixed while the last one moves on: keptDue measures the
    // longest wait from one and the quiet time from the other.
    if (!tally.firstChange) tally.firstChange = now;
    tally.lastChange = now;
}

void CFolderTally::onCycle(Clock::time_point now, std::int64_t nowMs) {
    bool figuresChanged = false;
    if (!m_nextCopyCheck || now >= *m_nextCopyCheck) {
        m_nextCopyCheck = now + kCopyCheckInterval;
        // The |= runs checkCopies on every folder; a short-circuiting || would skip the rest after
        // the first change.
        for (auto& folder : m_mapFolders) figuresChanged |= checkCopies(folder.second);
    }
    for (auto& folder : m_mapFolders) {
        if (keptDue(folder.second, now)) figuresChanged |= countKept(folder.second, now);
    }
    // While nothing has been written yet, every cycle tries, even without a change.
    if (figuresChanged || m_bCopiesAdded || m_strPublished.empty()) publish(nowMs);
    m_bCopiesAdded = false;
}

std::int64_t CFolderTally::copies() const {
    std::int64_t copies = 0;
    for (const auto& folder : m_mapFolders) {
        // Three copies in one folder and another folder not yet walked give 4, so 0 means that
        // every folder was looked into.
        copies += static_cast<std::int64_t>(folder.second.copies.size()) +
                  (folder.second.walked ? 0 : 1);
    }
    return copies;
}

// A folder that cannot be looked into (a disk not mounted, say) may still hold copies:
// it is walked at each check until it can be.
void CFolderTally::walkForCopies(SFolder& folder) {
    std::error_code unreadable;
    // Opened only to learn whether it can be read. If not, walked stays false and copies already
    // known are kept.
    fs::directory_iterator(folder.dir, unreadable);
    if (unreadable) return;
    for (const SConflictCopy& copy : findConflictCopies(folder.dir)) folder.copies.insert(copy.path);
    folder.walked = true;
}

// True when a copy went or the folder could be walked at last.
bool CFolderTally::checkCopies(SFolder& folder) {
    if (!folder.walked) {
        walkForCopies(folder);
        return folder.walked;
    }
    bool gone = false;
    for (auto it = folder.copies.begin(); it != folder.copies.end();) {
        std::error_code error;
        if (fs::is_regular_file(fs::symlink_status(fs::path(folder.dir) / *it, error))) {
            ++it;
            continue;
        }
        it = folder.copies.erase(it);
        gone = true;
    }
    return gone;
}

// If the last count began at 0 s and took 0.3 s, changes cannot bring the next before 60 s (0.3 ×
// 200). A single change at 10 s is then counted at 60 s; changes that never pause from 10 s on, at
// 310 s. With no change the recount comes at 600 s, and that test stands first, so the cost limit
// does not delay it.
bool CFolderTally::keptDue(const SFolder& folder, Clock::time_point now) {
    if (!folder.keptCounted || *folder.keptCounted + kKeptRecount <= now) return true;
    if (!folder.firstChange || now < *folder.keptCounted + folder.keptCountCost * kKeptCostFactor) {
        return false;
    }
    return folder.lastChange + kKeptQuiet <= now || *folder.firstChange + kKeptLongestWait <= now;
}

// True when the count differs from the last one.
bool CFolderTally::countKept(SFolder& folder, Clock::time_point now) {
    folder.keptCounted = now;
    folder.firstChange.reset();
    // Timed with the clock itself, since now stays fixed for the whole cycle.
    const auto started = std::chrono::steady_clock::now();
    const std::optional<SKeptTally> kept = tallyKeptFiles(folder.dir);
    folder.keptCountCost = std::chrono::steady_clock::now() - started;
    // Comparing has_value first keeps folder.kept from being read when it is unset.
    const bool differs = kept.has_value() != folder.kept.has_value() ||
                         (kept && (kept->files != folder.kept->files ||
                                   kept->bytes != folder.kept->bytes));
    folder.kept = kept;
    return differs;
}

void CFolderTally::publish(std::int64_t nowMs) {
    CFolderTallyFileDTO file;
    file.pid = static_cast<std::int64_t>(::getpid());
    file.folders.emplace();
    for (const auto& folder : m_mapFolders) {
        CFolderTallyDTO& tally = (*file.folders)[folder.first];
        tally.conflictCopies.emplace(folder.second.copies.begin(), folder.second.copies.end());
        // Without a count the fields stay unset, which differs from a count of zero.
        if (folder.second.kept) {
            tally.keptFiles = folder.second.kept->files;
            tally.keptBytes = folder.second.kept->bytes;
        }
    }
    // Serialised before writtenMs is set, so the passing of time alone never causes a write.
    // m_strPublished keeps this form, and only after the file was replaced.
    const std::string figures = CJsonObjectMapper().writeToString(file);
    if (figures == m_strPublished) return;
    file.writtenMs = nowMs;
    if (replaceFile(CNodeLayout(m_strDataDir).folderTally(),
                    CJsonObjectMapper().writeToString(file))) {
        m_strPublished = figures;
    }
}
