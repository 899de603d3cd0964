// JSON objects of Syncthing's REST interface about single files: the changes a peer
// made on this node, and the versions Syncthing keeps of what they replaced.
#pragma once

#include "rest/SyncthingStatusDto.h"

#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Payload of a RemoteChangeDetected event: this node changed a file on disk because a
// peer said so. action is "added", "modified" or "deleted"; type "file", "dir" or
// "symlink"; modifiedBy the short id (first group) of the device whose change it was.
struct RemoteChangeDetectedData {
    DtoString folder;
    DtoString path;
    DtoString action;
    DtoString type;
    DtoString modifiedBy;
};
BOOST_DESCRIBE_STRUCT(RemoteChangeDetectedData, (), (folder, path, action, type, modifiedBy))

struct RemoteChangeDetectedEvent {
    std::optional<int64_t> id;
    DtoString time;
    DtoObject<RemoteChangeDetectedData> data;
};
BOOST_DESCRIBE_STRUCT(RemoteChangeDetectedEvent, (), (id, time, data))

// One kept version of a file in GET /rest/folder/versions, whose answer maps each path
// to its versions. Times are RFC 3339; versionTime is when the version was kept.
struct CFileVersionDTO {
    DtoString versionTime;
    DtoString modTime;
    DtoInt64 size;
};
BOOST_DESCRIBE_STRUCT(CFileVersionDTO, (), (versionTime, modTime, size))

using FileVersionsDTO = std::map<std::string, std::vector<CFileVersionDTO>>;
