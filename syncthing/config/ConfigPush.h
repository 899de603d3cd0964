// The configuration Syncthing gets from this node: the device list (this node and every
// peer, with the addresses the dial order allows), the folder list (every folder shared
// with every peer), and the DELETE of each device that left. It remembers the folder
// list Syncthing took last, so a change of the devices alone does not send the folders
// again; a start of Syncthing's server forgets it.
//
// Syncthing restarts every folder whose device list changes: it scans the folder again
// and sends its cluster configuration to every connected peer once more. While peers
// keep arriving (a plant starting node after node on loaded machines), each new one
// restarted every folder on every node, which on fifty nodes kept two cores busy. So a
// changed folder list goes at most every kFolderSpacing; the devices go at once, and
// the folder list owed goes when its time comes (foldersDue).
//
// A push is tried once per cycle while Syncthing does not answer, up to a limit
// (CRetriedCall); so is each DELETE.
#pragma once

#include "rest/RetriedCall.h"
#include "rest/SyncthingApi.h"
#include "rest/SyncthingCall.h"
#include "syncthing/peers/PeerTable.h"

#include <chrono>
#include <map>
#include <set>
#include <string>

class CConfigPush {
public:
    using Clock = std::chrono::steady_clock;
    // A change is tried once per cycle this many times while Syncthing does not answer.
    static constexpr int kChangeAttempts = 60;
    // The shortest time between two changes of the folder list.
    static constexpr std::chrono::seconds kFolderSpacing{1};

    CConfigPush() : m_objPush(kChangeAttempts), m_objRemoval(kChangeAttempts) {}

    // A change of the lists is due.
    void request() { m_objPush.request(); }
    bool pending() const { return m_objPush.pending(); }
    // Attempts of the current or last round that found Syncthing unreachable.
    int failures() const { return m_objPush.failures(); }

    // One attempt at the device and folder lists. `folders`: folder id to directory.
    // True when Syncthing took them.
    bool push(const SSyncthingApi& syncthing, const std::string& ownId, const CPeerTable& peers,
              const std::map<std::string, std::string>& folders,
              Clock::time_point now);
    // A folder list held back by kFolderSpacing may go now.
    bool foldersDue(Clock::time_point now) const {
        return m_bFoldersOwed && now >= m_nextFoldersAllowed;
    }
    // One attempt at the DELETE of a device that left; false while it is to be tried
    // again in the next cycle.
    bool removeDevice(const SSyncthingApi& syncthing, const std::string& deviceId);
    // Syncthing's server started: it took no folder list yet.
    void serverStarted() {
        m_strPushedFolders.clear();
        m_nextFoldersAllowed = Clock::time_point::min();
    }

private:
    // The outcome of one DELETE of a device (Syncthing's PUT never removes one).
    CallOutcome deleteDevice(const SSyncthingApi& syncthing, const std::string& deviceId);

    CRetriedCall m_objPush;
    CRetriedCall m_objRemoval;       // the DELETE at the head of the peer table's removals
    std::string m_strPushedFolders;  // the folder list Syncthing took last
    Clock::time_point m_nextFoldersAllowed = Clock::time_point::min();
    bool m_bFoldersOwed = false;  // a changed folder list waits for its time
};
