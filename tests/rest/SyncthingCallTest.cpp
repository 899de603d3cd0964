// The one rule for Syncthing's answers, and the change retried once per cycle.
#include "rest/RetriedCall.h"
#include "rest/SyncthingCall.h"
#include "rest/SyncthingStatusDto.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Status and body are captured by value, so the request can be called after the arguments are
// gone, and each call builds a fresh response.
RestRequest answering(int status, const std::string& body) {
    return [=] { return std::make_shared<CRestResponse>(status, body); };
}

// The return type is spelled out because a body that only throws would deduce void, which doesn't
// fit a request that returns a response.
RestRequest unreachable() {
    return []() -> std::shared_ptr<CRestResponse> {
        throw CRestTransportError("connect: Connection refused");
    };
}

struct SVersion {
    std::optional<std::string> version;
};
BOOST_DESCRIBE_STRUCT(SVersion, (), (version))

TEST(SyncthingCallTest, EachAnswerHasOneOutcome) {
    struct Case {
        const char* name;
        RestRequest request;
        CallOutcome outcome;
        std::string described;
        bool read;
    };
    // The 403 and the 200 with "<html>" both yield no version but differ in outcome: the first is
    // judged by its status, the second by its body.
    const std::vector<Case> cases{
        {"Answered", answering(200, R"({"version":"v1.19.2"})"), CallOutcome::Answered,
         "code:[200]", true},
        {"Refused", answering(403, "CSRF Error"), CallOutcome::Refused, "code:[403]", false},
        {"Unreadable", answering(200, "<html>"), CallOutcome::Unreadable, "", false},
        {"Unreachable", unreachable(), CallOutcome::Unreachable, "connect: Connection refused",
         false},
    };
    const CJsonObjectMapper mapper;
    for (const Case& c : cases) {
        SCallResult result = callSyncthing(c.request);
        // The outcome is compared only after readBody, which gets the result as a mutable object
        // and the mapper: by then the 200 with "<html>" must count as Unreadable.
        const std::optional<SVersion> version = readBody<SVersion>(result, mapper);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(version.has_value(), c.read) << c.name;
        // An empty expectation means the exact wording isn't pinned, only that there is some.
        if (c.described.empty()) {
            EXPECT_FALSE(result.describe().empty()) << c.name << ": the mapping error";
        } else {
            EXPECT_EQ(result.describe(), c.described) << c.name;
        }
    }
}

TEST(RetriedCallTest, UnreachableIsRetriedUpToTheLimitAndAnyAnswerEndsTheRound) {
    using Next = CRetriedCall::Next;
    // Outcomes are fed in order, expected holds the reply to each, and failures is the count left
    // after the last one.
    struct Case {
        const char* name;
        std::vector<CallOutcome> outcomes;
        std::vector<Next> expected;
        int failures;
    };
    const CallOutcome U = CallOutcome::Unreachable;
    const std::vector<Case> cases{
        {"AnsweredAtOnce", {CallOutcome::Answered}, {Next::Done}, 0},
        {"AnsweredAfterTwo",
         {U, U, CallOutcome::Answered},
         {Next::Retry, Next::Retry, Next::Done},
         2},
        {"RefusedIsNotRetried", {U, CallOutcome::Refused}, {Next::Retry, Next::Done}, 1},
        {"UnreadableIsNotRetried", {CallOutcome::Unreadable}, {Next::Done}, 0},
        {"GivenUpAtTheLimit", {U, U, U}, {Next::Retry, Next::Retry, Next::GaveUp}, 3},
        {"ANewRoundAfterGivingUp",
         {U, U, U, U},
         {Next::Retry, Next::Retry, Next::GaveUp, Next::Retry},
         1},
    };
    for (const Case& c : cases) {
        // With a limit of 3, U, U, U gives Retry, Retry, GaveUp and a count of 3. A fourth U, with
        // no new request, opens another round, so the count is 1 and not 4.
        CRetriedCall call(3);
        call.request();
        std::vector<Next> got;
        for (CallOutcome outcome : c.outcomes) got.push_back(call.record(outcome));
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(call.failures(), c.failures) << c.name;
    }
}

TEST(RetriedCallTest, PendingFromTheRequestToTheEndOfTheRound) {
    CRetriedCall call(2);
    EXPECT_FALSE(call.pending());
    call.request();
    call.record(CallOutcome::Unreachable);
    EXPECT_TRUE(call.pending());
    // The second request must not reset the count: it stays at 1, so the next Unreachable is the
    // second of 2 and ends the round.
    call.request();
    EXPECT_EQ(call.failures(), 1) << "a change while pending joins the round";
    call.record(CallOutcome::Unreachable);
    EXPECT_FALSE(call.pending());
    // After giving up, a request does start over, with the count back at 0.
    call.request();
    EXPECT_TRUE(call.pending());
    EXPECT_EQ(call.failures(), 0);
}

}  // namespace
