// One rule for every call to the local Syncthing's REST API:
// - no answer (a transport error: refused, broken, timed out) is Unreachable. Syncthing
//   may be starting or restarting: a call that changes its configuration is tried again
//   in a later cycle, up to its limit, and a read counts as no answer this time;
// - an answer other than 200 is Refused, and a 200 whose body does not fit is
//   Unreadable. The same call would get the same answer, so neither is repeated; the
//   caller logs it.
// Nothing else is caught here: any other exception is a fault of ours.
#pragma once

#include "rest/JsonObjectMapper.h"
#include "rest/SynctingRestOp.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

enum class CallOutcome { Answered, Unreachable, Refused, Unreadable };

struct SCallResult {
    CallOutcome outcome = CallOutcome::Unreachable;
    int statusCode = 0;  // when an answer came
    std::string error;   // the transport error, or why the body did not fit
    std::string body;

    bool answered() const { return outcome == CallOutcome::Answered; }
    // For a log record: "code:[404]", or the transport or mapping error.
    std::string describe() const;
};

using RestRequest = std::function<std::shared_ptr<CRestResponse>()>;

SCallResult callSyncthing(const RestRequest& request);

// The answer's body as T; nothing, with the result marked Unreadable, when it does not
// fit, and nothing for a call that got no 200.
template <class T>
std::optional<T> readBody(SCallResult& result, const CJsonObjectMapper& mapper) {
    if (!result.answered()) return std::nullopt;
    try {
        return mapper.readFromString<T>(result.body);
    } catch (const CJsonMappingError& e) {
        result.outcome = CallOutcome::Unreadable;
        result.error = e.what();
        return std::nullopt;
    }
}

// Calls and reads in one step.
template <class T>
std::optional<T> readSyncthing(const RestRequest& request, const CJsonObjectMapper& mapper) {
    SCallResult result = callSyncthing(request);
    return readBody<T>(result, mapper);
}
