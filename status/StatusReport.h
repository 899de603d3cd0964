// What vantrel-status found out about one node: the one in-memory report that both the
// text and the JSON output are made from. The JSON keys are the member names, in this
// order; a fact that could not be found out is null.
#pragma once

#include "node/AlarmJournalReader.h"
#include "node/PublishedMetrics.h"
#include "rest/SyncthingStatusDto.h"

#include <map>
#include <string>
#include <vector>

// This node, from its system information.
struct CNodeStateDTO {
    DtoString name;
    DtoString description;
    std::string root;         // the install root
    bool singleNode = false;  // a single-node deployment: nothing to synchronise
};
BOOST_DESCRIBE_STRUCT(CNodeStateDTO, (), (name, description, root, singleNode))

// The service, from the instance lock (held while it lives) and its status file.
struct CServiceStateDTO {
    DtoBoolean running;        // lock held and the status file says running; null if unknown
    DtoInt64 lockHolderPid;    // the process holding the instance lock
    DtoBoolean statusRunning;  // what the status file says; null without one
    DtoInt64 statusPid;        // the process that wrote the status file
    DtoInt64 statusUpdatedMs;  // when it wrote it, ms since the epoch
    DtoInt64 heartbeatMs;      // its last heartbeat (every cycle), ms since the epoch
};
BOOST_DESCRIBE_STRUCT(CServiceStateDTO, (),
                      (running, lockHolderPid, statusRunning, statusPid, statusUpdatedMs,
                       heartbeatMs))

// The local Syncthing. `answering` is false as soon as one question went unanswered
// (refused, timed out, an HTTP error or an unreadable answer); `error` says which.
struct CSyncthingStateDTO {
    bool answering = false;
    DtoString error;
    DtoString deviceId;
    DtoString version;
};
BOOST_DESCRIBE_STRUCT(CSyncthingStateDTO, (), (answering, error, deviceId, version))

// A device Syncthing knows, other than this node's own.
struct CPeerStateDTO {
    DtoString name;  // the peer's node name, as its broadcasts announce it
    std::string deviceId;
    std::string shortId;  // the first group of the device id
    bool connected = false;
    DtoString address;      // the connection's remote address while connected
    DtoString lastSeen;     // Syncthing's time stamp; null when never seen
    DtoInt64 lastSeenAgoS;  // seconds between lastSeen and this report
};
BOOST_DESCRIBE_STRUCT(CPeerStateDTO, (),
                      (name, deviceId, shortId, connected, address, lastSeen, lastSeenAgoS))

// A node of [cluster] nodes other than this one: whether Syncthing is connected to a
// peer of that name.
struct CExpectedNodeDTO {
    std::string name;
    bool connected = false;
};
BOOST_DESCRIBE_STRUCT(CExpectedNodeDTO, (), (name, connected))

// How far one peer is with a folder.
struct CPeerCompletionDTO {
    DtoString name;
    std::string deviceId;
    double completion = 0;  // percent
    DtoInt64 needItems;
};
BOOST_DESCRIBE_STRUCT(CPeerCompletionDTO, (), (name, deviceId, completion, needItems))

// One synchronised folder. completion and needItems are this node's; `peers` lists only
// the peers sharing the folder that are not complete.
struct CFolderStateDTO {
    std::string id;
    DtoString path;
    DtoString state;  // Syncthing's: idle, scanning, syncing, error, ...
    DtoString error;
    DtoDouble completion;
    DtoInt64 needItems;
    std::vector<CPeerCompletionDTO> peers;
    DtoInt64 keptFiles;  // what peers deleted or replaced, kept on this node
    DtoInt64 keptBytes;
    DtoInt64 conflicts;  // conflict copies present in the folder
    DtoInt64 needBytes;  // what this node still needs of the folder, in bytes
    std::vector<std::string> conflictCopies;  // the first kMostConflictCopiesNamed, by path
    // Taking the plant's state after a start without an index, as the service's own
    // summary in the plant file says.
    bool catchingUp = false;
};
BOOST_DESCRIBE_STRUCT(CFolderStateDTO, (),
                      (id, path, state, error, completion, needItems, peers, keptFiles, keptBytes,
                       conflicts, needBytes, conflictCopies, catchingUp))

// Conflict copies named in a folder's report at most; `conflicts` counts them all.
constexpr std::size_t kMostConflictCopiesNamed = 20;

struct CStatusReportDTO {
    std::string status;  // OK, WARNING, CRITICAL or UNKNOWN
    int32_t exitCode = 3;
    std::vector<std::string> reasons;  // why the status is not OK, worst first
    int64_t timeMs = 0;                // when the report was made, ms since the epoch
    CNodeStateDTO node;
    CServiceStateDTO service;
    DtoObject<CSyncthingStateDTO> syncthing;  // null when it could not be asked
    std::vector<CPeerStateDTO> peers;
    std::vector<CExpectedNodeDTO> expectedNodes;  // [cluster] nodes, heard or not
    std::vector<CFolderStateDTO> folders;
    DtoObject<CAlarmStateDTO> alarms;
    // What the service counts and the peers it has known; null without its file.
    DtoObject<CPublishedMetricsDTO> serviceMetrics;
    std::vector<std::string> undetermined;  // what could not be read, and why
};
BOOST_DESCRIBE_STRUCT(CStatusReportDTO, (),
                      (status, exitCode, reasons, timeMs, node, service, syncthing, peers,
                       expectedNodes, folders, alarms, serviceMetrics, undetermined))
