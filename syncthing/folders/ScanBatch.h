// The changes seen in the synchronised folders, gathered into scan requests for
// Syncthing: which paths of which folder to scan, and when.
//
// A folder's changes go to Syncthing once none came for kSettle, or kMaxGather after the
// first: a burst is one request, a change alone waits 20 ms. A batch gets the limits of
// Syncthing's own watcher: a directory with more than kMaxPerDirectory changed entries
// is scanned whole, and a batch of more than kMaxPaths paths scans the whole folder.
// After a batch that large the folder's next one waits kLargeBatchPause: a burst of
// thousands of files costs a request a second, as Syncthing's own watcher would.
// Times come in as arguments, so a test can drive them at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CScanBatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kSettle{20};
    static constexpr std::chrono::milliseconds kMaxGather{60};
    static constexpr std::chrono::milliseconds kLargeBatchPause{1000};
    static constexpr std::size_t kMaxPaths = 512;
    static constexpr std::size_t kMaxPerDirectory = 128;

    struct SRequest {
        std::string folder;
        std::vector<std::string> paths;  // relative to the folder; none: the whole folder
    };

    // A change of `path` (relative to the folder's root, "a/b.txt") at `now`.
    void changed(const std::string& folder, const std::string& path, Clock::time_point now);
    // Changes that cannot be told apart any more (the kernel's queue overflowed).
    void changedAll(const std::string& folder, Clock::time_point now);

    // When the next request falls due; nothing while no change waits.
    std::optional<Clock::time_point> nextDue() const;
    // The requests due at `now`, taken out of the batch.
    std::vector<SRequest> takeDue(Clock::time_point now);

private:
    struct SFolder {
        std::set<std::string> paths;
        bool whole = false;
        bool folded = false;  // directories stand for their entries already
        Clock::time_point first;
        Clock::time_point last;
    };

    Clock::time_point dueAt(const std::string& id, const SFolder& folder) const;
    static void add(SFolder& folder, const std::string& path);

    std::map<std::string, SFolder> m_mapFolders;  // only folders with changes waiting
    std::map<std::string, Clock::time_point> m_mapPausedUntil;
};
