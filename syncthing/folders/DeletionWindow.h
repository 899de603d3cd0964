// The mass-deletion rule: the files a node deleted because a peer said so, per folder,
// over the last minute. A burst is judged once it pauses (or has gone on for a while),
// so that its alarm counts all of it; it is a mass deletion when it took at least
// kLeastFiles files and at least half of the folder's files. A folder whose changes
// may have gone unseen (Syncthing's event buffer overflowed) is judged all the same,
// however few deletions were seen: the judge then counts what is really gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

class CDeletionWindow {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{60};
    // A burst is judged after this long without a new deletion in its folder...
    static constexpr std::chrono::seconds kQuiet{1};
    // ...or after this long since it began, whichever comes first.
    static constexpr std::chrono::seconds kLongestWait{5};
    static constexpr std::int64_t kLeastFiles = 10;

    void noteDeleted(const std::string& folder, const std::string& path, Clock::time_point now);
    // Changes of the folder may have been lost at `now`: its burst is due once settled.
    void noteUnseen(const std::string& folder, Clock::time_point now);

    // Folders whose burst is due to be judged: at least kLeastFiles deletions in the
    // window, more than when the folder was last judged, or changes unseen; and quiet
    // or long enough.
    std::vector<std::string> due(Clock::time_point now);
    // The distinct paths deleted in the folder within the window.
    std::set<std::string> deleted(const std::string& folder) const;
    // Marks the folder's burst as judged; it is due again only when it grows.
    void judged(const std::string& folder);

    // Forgets the folder's deletions: its alarm is over, and the same files deleted
    // again are a burst of their own.
    void forget(const std::string& folder) { m_mapFolders.erase(folder); }

    // The burst of `deleted` files, with `remaining` files left in the folder.
    static bool isMassDeletion(std::int64_t deleted, std::int64_t remaining);

private:
    struct SDeletion {
        Clock::time_point at;
        std::string path;
    };
    struct SFolderWindow {
        std::deque<SDeletion> deletions;        // oldest first
        std::map<std::string, int> pathCounts;  // the distinct paths among them
        std::size_t judgedSize = 0;             // distinct paths when last judged or
                                                // found quiet below kLeastFiles
        Clock::time_point burstStart;           // first deletion not judged yet
        bool unseen = false;                    // changes lost since last judged
        Clock::time_point lastUnseen;
    };

    static void expire(SFolderWindow& window, Clock::time_point now);
    static bool burstOngoing(const SFolderWindow& window) {
        return window.unseen || window.pathCounts.size() != window.judgedSize;
    }

    std::map<std::string, SFolderWindow> m_mapFolders;
};
