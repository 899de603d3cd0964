// The peers alive on the bus: device id to node name ("" when not announced).
#pragma once

#include <map>
#include <string>

using PeerNames = std::map<std::string, std::string>;
