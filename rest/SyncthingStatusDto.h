// JSON objects of Syncthing's status and health answers, and of the options we change.
// Only the keys the service reads are declared; the mapper skips the others.
#pragma once

#include "rest/SyncthingDto.h"

#include <map>

using DtoInt64 = std::optional<int64_t>;
using DtoDouble = std::optional<double>;
template <class T>
using DtoMap = std::optional<std::map<std::string, T>>;

// One listener of GET /rest/system/status, keyed by its configured address.
struct CListenerStatusDTO {
    DtoString error;
    DtoStringList lanAddresses;
    DtoStringList wanAddresses;
};
BOOST_DESCRIBE_STRUCT(CListenerStatusDTO, (), (error, lanAddresses, wanAddresses))

// GET /rest/system/status. startTime changes whenever Syncthing's server restarts.
struct CSystemStatusDTO {
    DtoString myID;
    DtoString startTime;
    DtoMap<CListenerStatusDTO> connectionServiceStatus;
};
BOOST_DESCRIBE_STRUCT(CSystemStatusDTO, (), (myID, startTime, connectionServiceStatus))

// GET /rest/system/version.
struct CSystemVersionDTO {
    DtoString version;
    DtoString longVersion;
};
BOOST_DESCRIBE_STRUCT(CSystemVersionDTO, (), (version, longVersion))

// One device of GET /rest/system/connections.
struct CConnectionDTO {
    DtoBoolean connected;
    DtoBoolean paused;
    DtoString address;
    DtoString type;
    DtoString startedAt;
};
BOOST_DESCRIBE_STRUCT(CConnectionDTO, (), (connected, paused, address, type, startedAt))

// GET /rest/system/connections, keyed by device id (this node's own included).
struct CConnectionsDTO {
    DtoMap<CConnectionDTO> connections;
};
BOOST_DESCRIBE_STRUCT(CConnectionsDTO, (), (connections))

// One device of GET /rest/stats/device, whose answer is a map keyed by device id.
struct CDeviceStatsDTO {
    DtoString lastSeen;
    DtoDouble lastConnectionDurationS;  // seconds, with a fraction
};
BOOST_DESCRIBE_STRUCT(CDeviceStatsDTO, (), (lastSeen, lastConnectionDurationS))

// One device sharing a folder in GET /rest/config/folders. Syncthing writes its key as
// "deviceID" there, while it reads CFolderDeivceDTO's "deviceId" on a PUT.
struct CConfigFolderDeviceDTO {
    DtoString deviceID;
};
BOOST_DESCRIBE_STRUCT(CConfigFolderDeviceDTO, (), (deviceID))

// One folder of GET /rest/config/folders.
struct CConfigFolderDTO {
    DtoString id;
    DtoString path;
    DtoList<CConfigFolderDeviceDTO> devices;
};
BOOST_DESCRIBE_STRUCT(CConfigFolderDTO, (), (id, path, devices))

// GET /rest/db/status. "error" is present only while the folder is in its error state.
struct CFolderStatusDTO {
    DtoString state;
    DtoString error;
    DtoInt64 needTotalItems;
    DtoInt64 needBytes;
    DtoInt64 globalBytes;
    DtoInt64 pullErrors;
    DtoInt64 localFiles;             // files this node holds in the folder
    DtoInt64 localDeleted;           // what it deleted and remembers so (files, directories)
    DtoInt64 localDirectories;
    DtoInt64 globalFiles;            // files of the folder in the whole cluster
    // Items of the global state, deleted ones included; it leaves out the local changes
    // of a receive-only folder.
    DtoInt64 globalTotalItems;
    DtoInt64 receiveOnlyTotalItems;  // local changes of a receive-only folder
};
BOOST_DESCRIBE_STRUCT(CFolderStatusDTO, (),
                      (state, error, needTotalItems, needBytes, globalBytes, pullErrors, localFiles,
                       localDeleted, localDirectories, globalFiles, globalTotalItems,
                       receiveOnlyTotalItems))

// One of GET /rest/folder/errors: a file Syncthing could not synchronise, and why.
struct CFolderErrorDTO {
    DtoString path;
    DtoString error;
};
BOOST_DESCRIBE_STRUCT(CFolderErrorDTO, (), (path, error))

struct CFolderErrorsDTO {
    DtoList<CFolderErrorDTO> errors;
};
BOOST_DESCRIBE_STRUCT(CFolderErrorsDTO, (), (errors))

// GET /rest/db/completion; completion in percent. With a device, `sequence` is the
// highest of that device's index entries this node has received (0: none yet).
struct CCompletionDTO {
    DtoDouble completion;
    DtoInt64 needItems;
    DtoInt64 needBytes;
    DtoInt64 globalBytes;
    DtoInt64 sequence;
};
BOOST_DESCRIBE_STRUCT(CCompletionDTO, (), (completion, needItems, needBytes, globalBytes, sequence))
