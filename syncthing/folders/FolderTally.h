// The figures of each folder the service publishes for vantrel-status and vantrel-ctl
// (FolderTallyFile.h): its conflict copies and its kept files. The copies are known
// from the names in Syncthing's events (LocalIndexUpdated names every file that
// changed, copies included) and looked at one by one; only the start walks the folders,
// for copies made while the service did not run. The kept files are counted again once
// the folder's changes pause (a peer's change is what Syncthing keeps a version of),
// and now and then for what Syncthing's clean-out removed. So the cost follows the
// changes, not the folders' size.
#pragma once

#include "node/KeptTally.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CFolderTally {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kCopyCheckInterval{5};
    // The kept files are counted this long after the folder's last change, or this long
    // after the first change not counted while changes go on...
    static constexpr std::chrono::seconds kKeptQuiet{1};
    static constexpr std::chrono::seconds kKeptLongestWait{300};
    // ...but not before the count's own time this many times over has passed since the
    // last one, so that counting costs half a percent of a core at most (150,000 kept
    // files take a few tenths of a second)...
    static constexpr int kKeptCostFactor = 200;
    // ...and at least this often.
    static constexpr std::chrono::minutes kKeptRecount{10};

    // `folders`: folder id to directory. `dataDir`: ROOT/data. Walks each folder once.
    CFolderTally(std::map<std::string, std::string> folders, std::string dataDir);

    // Syncthing changed files of `folder`; `conflictNames` are those whose name holds
    // "conflict".
    void changed(const std::string& folder, const std::vector<std::string>& conflictNames,
                 Clock::time_point now);
    // Looks at the known copies every kCopyCheckInterval, counts the kept files when due,
    // and publishes what changed, written at `nowMs` (the cycle's time of day).
    void onCycle(Clock::time_point now, std::int64_t nowMs);
    // The conflict copies of every folder, one more for each folder not looked into yet
    // (it could not be read).
    std::int64_t copies() const;

private:
    struct SFolder {
        std::string dir;
        bool walked = false;  // the start's walk for copies succeeded
        std::set<std::string> copies;
        std::optional<SKeptTally> kept;
        std::optional<Clock::time_point> keptCounted;
        Clock::duration keptCountCost{};  // the last count's own time, as it ran
        std::optional<Clock::time_point> firstChange;  // not counted yet
        Clock::time_point lastChange;
    };

    static void walkForCopies(SFolder& folder);
    static bool checkCopies(SFolder& folder);
    static bool keptDue(const SFolder& folder, Clock::time_point now);
    static bool countKept(SFolder& folder, Clock::time_point now);
    void publish(std::int64_t nowMs);

    std::map<std::string, SFolder> m_mapFolders;
    std::string m_strDataDir;
    std::optional<Clock::time_point> m_nextCopyCheck;
    bool m_bCopiesAdded = false;  // since the last publication
    std::string m_strPublished;  // the file's content as last written
};
