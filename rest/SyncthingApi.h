// What a caller needs to talk to the local Syncthing: a client, the mapper of its
// bodies and the API key it sends.
#pragma once

#include <memory>
#include <string>

class CSynctingRestOp;
class CJsonObjectMapper;

struct SSyncthingApi {
    std::shared_ptr<CSynctingRestOp> restOp;
    std::shared_ptr<CJsonObjectMapper> mapper;
    std::string apiKey;
};
