// Service settings from ROOT/cfg/platform/vantrel.conf (INI; every key optional).
#pragma once

#include <string>

namespace qor_public {

struct SServiceSettings {
    std::string apiKey = "wqplx@2368";  // given to Syncthing and sent as X-API-Key
    std::string busUrl = "nats://127.0.0.1:4222";
    std::string busUser;
    std::string busPassword;
    std::string busToken;
};

// Reads the settings file. A missing file gives the defaults; an unknown key or a
// malformed file returns false with a message naming the file in `error`.
bool loadServiceSettings(SServiceSettings& settings, std::string& error);

}  // namespace qor_public
