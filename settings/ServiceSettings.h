// Service settings from ROOT/cfg/platform/vantrel.conf (INI; every key optional).
#pragma once

#include "platform/MsgBus.h"
#include "settings/WebListen.h"

#include <string>
#include <vector>

namespace vantrel {

struct SServiceSettings {
    // [syncthing]
    std::string apiKey = "wqplx@2368";  // given to Syncthing and sent as X-API-Key
    bool apiKeySet = false;             // by the file; else the node's own key is used
    bool closedNetwork = true;          // Syncthing never reaches outside the platform
    int maxPeers = 1000;                // the most peer devices a node accepts; at least 1
    int watchDelayS = 1;                // Syncthing gathers file changes this long, 1 to 60
    int keepDeletedDays = 30;           // what a peer deleted or replaced is kept this long; 0: off
    // [cluster]
    std::vector<std::string> clusterNodes;  // the deployment's nodes by name; none: no watch
    // [web]
    SWebListen webListen;  // the read-only page of the plant
    std::string webToken;  // asked of every request when set; required off the loopback
    // [bus]
    std::string busUrl = "nats://127.0.0.1:4222";
    std::string busUser;
    std::string busPassword;
    std::string busToken;
};

// Reads the settings file. Nothing at its path gives the defaults. A file that
// cannot be read, an unknown key, a malformed line or a bad value returns false
// with a message in `error` that names the file and the line, never its text: a
// broken line may hold part of a secret.
bool loadServiceSettings(SServiceSettings& settings, std::string& error);

// The [bus] keys, as the bus takes them.
qor_net::SMbServer busServer(const SServiceSettings& settings);

}  // namespace vantrel
