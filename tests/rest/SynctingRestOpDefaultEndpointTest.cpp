// The client's default endpoint is the fixed 127.0.0.1:8384; this executable runs in
// a network namespace of its own, where that port is free for the test.
#include "rest/SynctingRestOp.h"

#include "tests/testutils/FakeHttpServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using testutils::FakeHttpServer;

const std::string kApiKey = "wqplx@2368";

TEST(SynctingRestOpDefaultEndpointTest, CallsGoTo127001Port8384) {
    FakeHttpServer server(8384);
    const auto client = CSynctingRestOp::createShared();

    EXPECT_EQ(client->getEvents(kApiKey, "LocalIndexUpdated", 0, 5)->getStatusCode(), 200);
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].header("Host"), "127.0.0.1:8384");
}

TEST(SynctingRestOpDefaultEndpointTest, WithNothingListeningEveryCallThrows) {
    const auto client = CSynctingRestOp::createShared();
    const std::function<void()> calls[] = {
        [&] { client->getEvents(kApiKey, "LocalIndexUpdated", 0, 0); },
        [&] { client->putDevices(kApiKey, "[]"); },
        [&] { client->putFolders(kApiKey, "[]"); },
        [&] { client->deleteDevice(kApiKey, "AAA"); },
    };
    for (const auto& call : calls) EXPECT_THROW(call(), CRestTransportError);
}

}  // namespace
