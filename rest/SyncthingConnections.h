// GET /rest/system/connections, read now: Syncthing's connections keyed by device id
// (this node's own included); nothing when it gave no readable answer.
#pragma once

#include "rest/SyncthingApi.h"
#include "rest/SyncthingStatusDto.h"

#include <map>
#include <optional>
#include <string>

using ConnectionMap = std::map<std::string, CConnectionDTO>;

std::optional<ConnectionMap> readConnections(const SSyncthingApi& syncthing);
