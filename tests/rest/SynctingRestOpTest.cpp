/*
 * Runs the REST client against a fake HTTP server on the loopback and checks both sides of each
 * exchange: the bytes the server recorded and the response or exception the caller gets. The
 * request table is sent through one shared fixture, whose record of requests is cleared between
 * cases. Broken answers and time limits get servers and clients of their own, since they need
 * fresh counters or another limit. An HTTP error status is expected back as a response, while a
 * missing, garbled, cut or late answer must surface as CRestTransportError.
 */
#include "rest/SynctingRestOp.h"

#include "tests/testutils/FakeHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testutils::FakeHttpServer;
using testutils::FakeResponse;
using testutils::RecordedRequest;

const std::string kApiKey = "wqplx@2368";

// Replaces the first placeholder only. The text must contain one: without it find returns npos and
// replace throws std::out_of_range.
std::string replacePort(std::string text, unsigned short port) {
    const std::string placeholder = "{port}";
    text.replace(text.find(placeholder), placeholder.size(), std::to_string(port));
    return text;
}

// The server must be declared before the client, because members are initialised in declaration
// order and the client's initialiser asks the server for its port. Destruction runs the other way,
// so the client goes first.
class SynctingRestOpTest : public ::testing::Test {
protected:
    FakeHttpServer m_server;
    CSynctingRestOp m_client{"127.0.0.1", m_server.port(), 10s};
};

struct WireCase {
    const char* name;
    std::function<std::shared_ptr<CRestResponse>(CSynctingRestOp&)> call;
    std::string request;  // "{port}" stands for the server's port
};

// Each request is spelled out to the byte, so header order and blank line count too. A zero is
// sent as a value ("since=0"), while a null or an empty event name drops its parameter, and with
// none left the "?" goes as well. The folders body has 16 characters but 20 bytes, as each of its
// two Chinese characters takes three in UTF-8; Content-Length must say 20.
const WireCase kWireCases[] = {
    {"events since 0",
     [](CSynctingRestOp& c) { return c.getEvents(kApiKey, "LocalIndexUpdated", 0, 0); },
     "GET /rest/events?events=LocalIndexUpdated&timeout=0&since=0 HTTP/1.1\r\n"
     "Host: 127.0.0.1:{port}\r\nConnection: keep-alive\r\nX-API-Key: wqplx@2368\r\n"
     "Content-Length: 0\r\n\r\n"},
    {"events with empty and null parameters left out",
     [](CSynctingRestOp& c) { return c.getEvents(kApiKey, "", std::nullopt, 1234); },
     "GET /rest/events?since=1234 HTTP/1.1\r\n"
     "Host: 127.0.0.1:{port}\r\nConnection: keep-alive\r\nX-API-Key: wqplx@2368\r\n"
     "Content-Length: 0\r\n\r\n"},
    {"events without any parameter",
     [](CSynctingRestOp& c) { return c.getEvents(kApiKey, "", std::nullopt, std::nullopt); },
     "GET /rest/events HTTP/1.1\r\n"
     "Host: 127.0.0.1:{port}\r\nConnection: keep-alive\r\nX-API-Key: wqplx@2368\r\n"
     "Content-Length: 0\r\n\r\n"},
    {"devices", [](CSynctingRestOp& c) { return c.putDevices(kApiKey, R"([{"deviceID":"AAA"}])"); },
     "PUT /rest/config/devices HTTP/1.1\r\n"
     "Host: 127.0.0.1:{port}\r\nConnection: keep-alive\r\nX-API-Key: wqplx@2368\r\n"
     "Content-Length: 20\r\n\r\n"
     R"([{"deviceID":"AAA"}])"},
    {"folders, body counted in bytes",
     [](CSynctingRestOp& c) { return c.putFolders(kApiKey, R"([{"path":"/数据"}])"); },
     "PUT /rest/config/folders HTTP/1.1\r\n"
     "Host: 127.0.0.1:{port}\r\nConnection: keep-alive\r\nX-API-Key: wqplx@2368\r\n"
     "Content-Length: 20\r\n\r\n"
     R"([{"path":"/数据"}])"},
    {"empty body", [](CSynctingRestOp& c) { return c.putFolders(kApiKey, ""); },
     "PUT /rest/config/folders HTTP/1.1\r\n"
     "Host: 127.0.0.1:{port}\r\nConnection: keep-alive\r\nX-API-Key: wqplx@2368\r\n"
     "Content-Length: 0\r\n\r\n"},
    {"delete of a well-formed device id",
     [](CSynctingRestOp& c) {
         // Letters, digits and hyphens go into the path unchanged. The next case shows the
         // contrast: "/" becomes %2F, so an id can't add path segments, "é" becomes its two UTF-8
         // bytes %C3%A9, and "~._-" stay as they are.
         return c.deleteDevice(kApiKey,
                               "MFZWI3D-BONSGYC-YLTMRWG-C43ENR5-QXGZDMM-FZWI3DP-BONSGYY-LTMRWAD");
     },
     "DELETE /rest/config/devices/MFZWI3D-BONSGYC-YLTMRWG-C43ENR5-QXGZDMM-FZWI3DP-BONSGYY-LTMRWAD "
     "HTTP/1.1\r\n"
     "Host: 127.0.0.1:{port}\r\nConnection: keep-alive\r\nX-API-Key: wqplx@2368\r\n"
     "Content-Length: 0\r\n\r\n"},
    {"delete percent-encodes the id",
     [](CSynctingRestOp& c) { return c.deleteDevice(kApiKey, "a b/../c?d=1#%é~._-"); },
     "DELETE /rest/config/devices/a%20b%2F..%2Fc%3Fd%3D1%23%25%C3%A9~._- HTTP/1.1\r\n"
     "Host: 127.0.0.1:{port}\r\nConnection: keep-alive\r\nX-API-Key: wqplx@2368\r\n"
     "Content-Length: 0\r\n\r\n"},
};

TEST_F(SynctingRestOpTest, EachCallSendsExactlyItsRequest) {
    for (const WireCase& c : kWireCases) {
        SCOPED_TRACE(c.name);
        // Without this the requests of earlier cases would still be counted, and the size check
        // below would fail from the second case on.
        m_server.clearRequests();
        EXPECT_EQ(c.call(m_client)->getStatusCode(), 200);
        const std::vector<RecordedRequest> requests = m_server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].raw, replacePort(c.request, m_server.port()));
    }
}

// The requests carry "Connection: keep-alive", yet four calls must show up as four connections:
// nothing is reused between them.
TEST_F(SynctingRestOpTest, EveryCallUsesAConnectionOfItsOwn) {
    m_client.getEvents(kApiKey, "LocalIndexUpdated", 0, 0);
    m_client.putDevices(kApiKey, "[]");
    m_client.putFolders(kApiKey, "[]");
    m_client.deleteDevice(kApiKey, "AAA");
    EXPECT_EQ(m_server.connectionCount(), 4u);
    EXPECT_EQ(m_server.requestCount(), 4u);
}

TEST_F(SynctingRestOpTest, AnyStatusComesBackWithItsBody) {
    const std::pair<int, std::string> answers[] = {{200, R"([{"id":1}])"},
                                                   {400, "invalid device ID\n"},
                                                   {404, "404 page not found"},
                                                   {500, "internal error"}};
    for (const auto& [status, body] : answers) {
        SCOPED_TRACE(status);
        // The init-captures copy the values under new names because C++17 doesn't let a lambda
        // capture structured bindings directly.
        m_server.setHandler([status = status, body = body](const RecordedRequest&) {
            FakeResponse response;
            response.status = status;
            response.body = body;
            return response;
        });
        const auto events = m_client.getEvents(kApiKey, "LocalIndexUpdated", 0, 0);
        EXPECT_EQ(events->getStatusCode(), status);
        EXPECT_EQ(events->readBodyToString(), body);
        // A PUT is tried as well, so passing the status through isn't proven for GET alone.
        EXPECT_EQ(m_client.putDevices(kApiKey, "[]")->getStatusCode(), status);
    }
}

// Syncthing sends longer answers chunked.
TEST_F(SynctingRestOpTest, ChunkedAnswerIsReadWhole) {
    m_server.setHandler([](const RecordedRequest&) {
        return FakeResponse::raw(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
            "\r\n5\r\n[{\"id\r\n5\r\n\":1}]\r\n0\r\n\r\n");
    });
    // The two chunks of 5 bytes split the text inside the "id" key. They must be joined to 10
    // bytes with no chunk size or line break left in the body.
    const auto events = m_client.getEvents(kApiKey, "LocalIndexUpdated", 0, 0);
    EXPECT_EQ(events->getStatusCode(), 200);
    EXPECT_EQ(events->readBodyToString(), R"([{"id":1}])");
}

struct BrokenAnswerCase {
    const char* name;
    std::string reply;
    std::string messagePart;
};

// The first two fail before a usable head has arrived. The third has a good head that promises 10
// bytes but delivers 3, so it must fail as a partial message and not return "[1,".
const BrokenAnswerCase kBrokenAnswers[] = {
    {"connection closed without an answer", "", "failed while reading the answer"},
    {"unreadable answer head", "garbage\r\n\r\n", "failed while reading the answer"},
    {"answer cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n[1,", "partial message"},
};

TEST_F(SynctingRestOpTest, BrokenAnswerThrowsAfterOneAttempt) {
    for (const BrokenAnswerCase& c : kBrokenAnswers) {
        SCOPED_TRACE(c.name);
        // A server for each case, hiding the fixture's, starts both counters at zero, so the
        // checks for 1 below need no clearing.
        FakeHttpServer server;
        server.setHandler([&](const RecordedRequest&) { return FakeResponse::raw(c.reply); });
        CSynctingRestOp client("127.0.0.1", server.port(), 10s);
        try {
            client.putDevices(kApiKey, "[]");
            // ADD_FAILURE doesn't leave the test as FAIL would, so the counters and the remaining
            // cases are still checked.
            ADD_FAILURE() << "no CRestTransportError";
        } catch (const CRestTransportError& e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
        // One connection and one request show that the client doesn't repeat a failed PUT by
        // itself.
        EXPECT_EQ(server.connectionCount(), 1u);
        EXPECT_EQ(server.requestCount(), 1u);
    }
}

TEST_F(SynctingRestOpTest, RefusedConnectionThrows) {
    // Stopping the server first leaves its port without a listener. The message must then name the
    // method, the full target, the host with port and the phase that failed.
    m_server.stop();
    try {
        m_client.getEvents(kApiKey, "LocalIndexUpdated", 0, 0);
        FAIL() << "no CRestTransportError";
    } catch (const CRestTransportError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("GET /rest/events?events=LocalIndexUpdated&timeout=0&since=0 to "
                            "127.0.0.1:" +
                            std::to_string(m_server.port()) + " failed while connecting"),
                  std::string::npos)
            << text;
    }
}

TEST(SynctingRestOpTimeLimitTest, SilentServerMakesTheCallThrowAtTheLimit) {
    FakeHttpServer server;
    server.setHandler([](const RecordedRequest&) { return FakeResponse::silence(); });
    CSynctingRestOp client("127.0.0.1", server.port(), 300ms);

    const auto started = std::chrono::steady_clock::now();
    try {
        client.getEvents(kApiKey, "LocalIndexUpdated", 0, 0);
        FAIL() << "no CRestTransportError";
    } catch (const CRestTransportError& e) {
        EXPECT_NE(std::string(e.what()).find("no complete answer within 300 ms"), std::string::npos)
            << e.what();
    }
    // The lower bound shows that the client doesn't give up early. The upper one is loose, so a
    // busy machine doesn't fail the test, yet it still catches a wait that ignores the limit.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 5s);
    EXPECT_EQ(server.requestCount(), 1u);
}

// A slow answer does not hold up the caller's other duties: the tick runs all along
// the wait, on the calling thread, and the answer still comes back whole.
TEST(SynctingRestOpTimeLimitTest, ASlowAnswerIsWaitedForWithTicks) {
    FakeHttpServer server;
    server.setHandler([](const RecordedRequest&) {
        std::this_thread::sleep_for(1200ms);
        FakeResponse answer;
        answer.body = "{}";
        return answer;
    });
    // No limit is passed here, so the client's default has to outlast the 1200 ms delay.
    CSynctingRestOp client("127.0.0.1", server.port());
    const std::thread::id caller = std::this_thread::get_id();
    // A plain int is enough, since the tick must run on the calling thread, as the callback itself
    // checks.
    int ticks = 0;
    client.whileWaiting(
        [&] {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            ++ticks;
        },
        200ms);

    const std::shared_ptr<CRestResponse> answer = client.putDevices(kApiKey, "[]");
    EXPECT_EQ(answer->getStatusCode(), 200);
    EXPECT_EQ(answer->readBodyToString(), "{}");
    // 1200 ms at one tick per 200 ms gives about 6; the range from 4 to 7 leaves room for
    // scheduling delays.
    EXPECT_GE(ticks, 4);
    EXPECT_LE(ticks, 7);
}

}  // namespace
