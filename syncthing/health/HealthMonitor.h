// Health alarms of the local Syncthing: its REST API gone quiet, a synchronised folder
// in error, a peer heard on the bus whose connection stays down. Each is raised once
// when its condition starts and cleared once when it ends.
//
// The manager feeds every cycle's event poll in; the folder and connection checks run
// at most every kCheckInterval, and only while Syncthing answers, through the client
// with the short per-cycle time limit. Times come in as arguments, so a test can
// drive minutes of them at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/AlarmMsg.h"
#include "platform/AlmApi.h"
#include "rest/SyncthingApi.h"
#include "syncthing/alarms/AlarmSender.h"
#include "syncthing/alarms/AlarmTexts.h"
#include "syncthing/peers/PeerNames.h"

struct CConnectionDTO;

class CHealthMonitor {
public:
    using Clock = std::chrono::steady_clock;
    using PeerSource = std::function<PeerNames()>;
    // Sees the connections each check reads, keyed by device id.
    using ConnectionsObserver =
        std::function<void(const std::map<std::string, CConnectionDTO>& connections)>;
    // Whether a folder is lost: its alarm (1068) takes the place of the folder error's.
    using LostFolders = std::function<bool(const std::string& folderId)>;

    // Cycles in a row without an answer to the event poll before Syncthing counts as down.
    static constexpr int kQuietCycles = 10;
    // Checks in a row that find a folder in error before it is alarmed.
    static constexpr int kFolderErrorChecks = 2;
    static constexpr std::chrono::seconds kCheckInterval{5};
    // How long a peer's connection stays down, without a break, before it is alarmed.
    static constexpr std::chrono::seconds kPeerDownLimit{60};

    // `folders`: folder id to directory, the folders Syncthing synchronises.
    CHealthMonitor(CAlarmTexts texts, AlarmSink sink, SSyncthingApi syncthing,
                   std::map<std::string, std::string> folders, PeerSource peers,
                   ConnectionsObserver observer = nullptr, LostFolders lost = nullptr);

    // Once per cycle, with whether Syncthing answered that cycle's event poll.
    void onCycle(bool eventPollAnswered, Clock::time_point now);
    // The peer left the peer table: its alarm goes with it.
    void forgetPeer(const std::string& deviceId);
    // The orderly stop: clears every alarm raised and not cleared yet.
    void clearRaised();
    // The folders not complete on this node at the last check, with their percent.
    std::map<std::string, double> foldersBehind() const;

private:
    // One condition's alarm: raised at most once until it is cleared.
    class CEpisode {
    public:
        void raise(const AlarmSink& sink, qor_service::enAlarmStatus status, SAlarmText alarm);
        void clear(const AlarmSink& sink);

    private:
        struct SRaised {
            qor_service::enAlarmStatus status;
            SAlarmText alarm;
        };
        std::optional<SRaised> m_optRaised;  // the record a clear repeats
    };

    struct SFolderHealth {
        std::string path;
        int errorChecks = 0;
        bool ownFault = false;             // our own look found the directory or its marker gone
        std::optional<double> completion;  // percent, at the last check Syncthing answered
        // Free bytes of its disk at the last check that found files it cannot synchronise.
        std::optional<std::uint64_t> freeAtPullErrors;
        CEpisode alarm;
    };

    struct SPeerHealth {
        std::optional<Clock::time_point> downSince;  // first check that found it down
        CEpisode alarm;
    };

    void noteEventPoll(bool answered);
    void checkFolders();
    // The folder's error text, "" while it is healthy; nothing when Syncthing gave no
    // usable answer. `reachable` goes false when Syncthing did not answer at all.
    std::optional<std::string> folderError(const std::string& folderId, SFolderHealth& folder,
                                           bool& reachable);
    void judgeFolder(const std::string& folderId, SFolderHealth& folder,
                     const std::optional<std::string>& error);
    // "3 items cannot be synchronised: <Syncthing's first error>".
    std::string pullErrorText(const std::string& folderId, std::int64_t count);
    // Syncthing retries a pull that failed after a back-off of a minute and more, which
    // doubles with each failure; once the folder's disk has space again, the folder is
    // restarted (paused and resumed) so that it pulls at once.
    void retryPullWhenSpaceIsBack(const std::string& folderId, SFolderHealth& folder);
    // False when Syncthing did not answer.
    bool checkConnections(Clock::time_point now);
    void judgePeer(const std::string& deviceId, const std::string& peerName, bool connected,
                   Clock::time_point now);

    CAlarmTexts m_objTexts;
    AlarmSink m_sink;
    SSyncthingApi m_stSyncthing;
    PeerSource m_peerSource;
    ConnectionsObserver m_connectionsObserver;
    LostFolders m_lostFolders;
    int m_nQuietCycles = 0;
    CEpisode m_objSyncthingDown;
    std::map<std::string, SFolderHealth> m_mapFolders;
    std::map<std::string, SPeerHealth> m_mapPeers;
    std::optional<Clock::time_point> m_nextCheck;  // none before the first check
};
