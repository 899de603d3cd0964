/*
 * Runs one request, sorts its result into a CallOutcome and words that result for a log.
 */
#include "rest/SyncthingCall.h"

namespace {

const int kHttpOk = 200;

}  // namespace

std::string SCallResult::describe() const {
    switch (outcome) {
        // Only these two outcomes carry an error text; the others are told by their status code.
        case CallOutcome::Unreachable:
        case CallOutcome::Unreadable:
            return error;
        case CallOutcome::Answered:
        case CallOutcome::Refused:
            break;
    }
    return "code:[" + std::to_string(statusCode) + "]";
}

SCallResult callSyncthing(const RestRequest& request) {
    SCallResult result;
    try {
        const std::shared_ptr<CRestResponse> response = request();
        result.statusCode = response->getStatusCode();
        result.outcome =
            result.statusCode == kHttpOk ? CallOutcome::Answered : CallOutcome::Refused;
        // Kept for a refusal too; readBody() parses it only after a 200.
        result.body = response->readBodyToString();
    } catch (const CRestTransportError& e) {
        result.outcome = CallOutcome::Unreachable;
        result.error = e.what();
    }
    return result;
}
