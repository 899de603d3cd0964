// Constants and helpers shared by the files of SyncthingMngThread; not for other code.
#pragma once

#include "rest/JsonObjectMapper.h"
#include "rest/SynctingRestOp.h"

#include <QString>
#include <optional>

namespace mng_thread {

const int kPeriodMs = 1000;
const int kHttpOk = 200;
// The configuration push and the options call: attempts while Syncthing does not answer,
// one per cycle.
const int kPushAttempts = 60;
// How long a run of the syncthing executable may take to start, and then to end.
const int kChildWaitMs = 30000;

// The syncthing executable: ROOT/app/bin/syncthing when present, else the one on PATH.
QString syncthingProgram();

// The answer as T; nothing for another status than 200 or a body that does not fit.
// Transport errors are left to the caller.
template <class T>
std::optional<T> readAnswer(const CRestResponse& response, const CJsonObjectMapper& mapper) {
    if (response.getStatusCode() != kHttpOk) return std::nullopt;
    try {
        return mapper.readFromString<T>(response.readBodyToString());
    } catch (const CJsonMappingError&) {
        return std::nullopt;
    }
}

}  // namespace mng_thread
