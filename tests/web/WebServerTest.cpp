// The page's server on the loopback, asked byte for byte as a client would, a hostile
// one included.
#include "web/WebServer.h"

#include "web/PlantPage.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Fixed texts; the node's report comes from another thread after `nodeDelay`.
class CTestContent : public vantrel::CWebContent {
public:
    explicit CTestContent(std::chrono::milliseconds nodeDelay) : m_nodeDelay(nodeDelay) {}
    ~CTestContent() override {
        for (std::thread& t : m_threads) t.join();
    }
    std::string plantJson() override { return "{\"status\":\"OK\",\"nodes\":[]}"; }
    void nodeTexts(NodeReady ready) override {
        m_threads.emplace_back([this, ready] {
            std::this_thread::sleep_for(m_nodeDelay);
            ready(std::make_shared<const vantrel::SNodeTexts>(
                vantrel::SNodeTexts{"{\"status\":\"WARNING\"}", "vantrel_up 1\n"}));
        });
    }

private:
    std::chrono::milliseconds m_nodeDelay;
    std::vector<std::thread> m_threads;  // only the server's thread adds to it
};

// A client on one connection: sends bytes, reads what comes until the server closes or
// the time is up.
class CClient {
public:
    explicit CClient(unsigned short port) : m_socket(m_io) {
        m_socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    }
    void send(const std::string& bytes) { net::write(m_socket, net::buffer(bytes)); }
    // Everything until the server closes the connection.
    std::string readAll() {
        std::string all;
        boost::system::error_code error;
        net::read(m_socket, net::dynamic_buffer(all), error);
        return all;
    }
    // One answer's head and body (by its Content-Length, none when `headOnly`), the
    // connection left open; what came beyond it waits for the next read.
    std::string readAnswer(bool headOnly = false) {
        std::string& all = m_strPending;
        boost::system::error_code error;
        const std::size_t head = net::read_until(m_socket, net::dynamic_buffer(all), "\r\n\r\n", error);
        if (error) return std::exchange(all, "");
        std::smatch length;
        const std::string header = all.substr(0, head);
        std::size_t bodySize = 0;
        if (std::regex_search(header, length, std::regex("Content-Length: (\\d+)", std::regex::icase))) {
            bodySize = std::stoul(length[1]);
        }
        if (headOnly) bodySize = 0;
        if (all.size() < head + bodySize) {
            net::read(m_socket, net::dynamic_buffer(all), net::transfer_exactly(head + bodySize - all.size()), error);
        }
        const std::string answer = all.substr(0, head + bodySize);
        all.erase(0, head + bodySize);
        return answer;
    }
    bool closedByServer() {
        char byte;
        boost::system::error_code error;
        m_socket.read_some(net::buffer(&byte, 1), error);
        return error == net::error::eof || error == net::error::connection_reset;
    }

private:
    net::io_context m_io;
    tcp::socket m_socket;
    std::string m_strPending;
};

std::string get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string bodyOf(const std::string& answer) {
    const std::size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

bool hasHeader(const std::string& answer, const std::string& header) {
    return answer.substr(0, answer.find("\r\n\r\n")).find("\r\n" + header) != std::string::npos;
}

class WebServerTest : public ::testing::Test {
protected:
    void start(const std::string& token = "", vantrel::SWebLimits limits = {},
               std::chrono::milliseconds nodeDelay = 0ms) {
        m_server = std::make_unique<vantrel::CWebServer>(
            std::make_unique<CTestContent>(nodeDelay), token, limits);
        vantrel::SWebListen listen;
        listen.port = 0;
        std::string error;
        ASSERT_TRUE(m_server->start(listen, error)) << error;
    }
    std::string ask(const std::string& request) {
        CClient client(m_server->port());
        client.send(request);
        return client.readAnswer();
    }
    unsigned short port() const { return m_server->port(); }

    std::unique_ptr<vantrel::CWebServer> m_server;
};

TEST_F(WebServerTest, ServesThePageAndTheTexts) {
    start();
    const std::string page = ask(get("/"));
    EXPECT_EQ(statusLine(page), "HTTP/1.1 200 OK");
    EXPECT_TRUE(hasHeader(page, "Content-Type: text/html; charset=utf-8")) << page.substr(0, 400);
    EXPECT_TRUE(hasHeader(page, "Content-Security-Policy: default-src 'none';"));
    EXPECT_EQ(bodyOf(page), vantrel::plantPageHtml());
    const std::string plant = ask(get("/api/plant"));
    EXPECT_TRUE(hasHeader(plant, "Content-Type: application/json"));
    EXPECT_EQ(bodyOf(plant), "{\"status\":\"OK\",\"nodes\":[]}");
    EXPECT_EQ(bodyOf(ask(get("/api/node"))), "{\"status\":\"WARNING\"}");
    const std::string metrics = ask(get("/metrics"));
    EXPECT_TRUE(hasHeader(metrics, "Content-Type: text/plain; version=0.0.4"));
    EXPECT_EQ(bodyOf(metrics), "vantrel_up 1\n");
    EXPECT_TRUE(hasHeader(metrics, "Cache-Control: no-store"));
}

// Nothing on the page comes from elsewhere: it works on a plant without the internet.
TEST(PlantPageTest, LoadsNothingFromElsewhere) {
    const std::string& page = vantrel::plantPageHtml();
    EXPECT_EQ(page.find("http://"), std::string::npos);
    EXPECT_EQ(page.find("https://"), std::string::npos);
    EXPECT_FALSE(std::regex_search(page, std::regex("(src|href)\\s*=", std::regex::icase)));
    EXPECT_FALSE(std::regex_search(page, std::regex("@import|url\\(", std::regex::icase)));
    EXPECT_NE(page.find("</html>"), std::string::npos) << "the page is whole";
}

TEST_F(WebServerTest, HeadSaysTheLengthAndSendsNoBody) {
    start();
    CClient client(port());
    client.send("HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    client.send(get("/api/plant"));  // on the same connection: nothing of a body between
    const std::string head = client.readAnswer(true);
    EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK");
    EXPECT_TRUE(hasHeader(head, "Content-Length: " + std::to_string(vantrel::plantPageHtml().size())));
    const std::string next = client.readAnswer();
    EXPECT_EQ(statusLine(next), "HTTP/1.1 200 OK") << next.substr(0, 200);
    EXPECT_EQ(bodyOf(next), "{\"status\":\"OK\",\"nodes\":[]}");
}

struct BadRequestCase {
    const char* name;
    std::string request;
    const char* statusLine;
    bool closes;
};

TEST_F(WebServerTest, BadRequestsAreRefusedWithAReason) {
    start("0123456789abcdef0123");
    const std::string auth = "Authorization: Bearer 0123456789abcdef0123\r\n";
    const BadRequestCase cases[] = {
        {"post", "POST / HTTP/1.1\r\nHost: localhost\r\n" + auth + "Content-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed", false},
        {"no token", get("/api/node"), "HTTP/1.1 401 Unauthorized", false},
        {"path outside", get("/etc/passwd", auth), "HTTP/1.1 404 Not Found", false},
        {"oversized", get("/", auth + "X-Filler: " + std::string(9000, 'a') + "\r\n"),
         "HTTP/1.1 431 Request Header Fields Too Large", true},
        {"a body", "GET / HTTP/1.1\r\nHost: localhost\r\n" + auth + "Content-Length: 5\r\n\r\nhello",
         "HTTP/1.1 413 Payload Too Large", true},
        {"not HTTP", "HELLO\x01\x02 there\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
    };
    for (const BadRequestCase& c : cases) {
        CClient client(port());
        client.send(c.request);
        const std::string answer = client.readAnswer();
        EXPECT_EQ(statusLine(answer), c.statusLine) << c.name;
        if (c.closes) {
            EXPECT_TRUE(client.closedByServer()) << c.name;
        } else {
            client.send(get("/api/plant", auth));
            EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK") << c.name << ": kept";
        }
    }
    EXPECT_TRUE(hasHeader(ask("POST / HTTP/1.1\r\nHost: localhost\r\n\r\n"), "Allow: GET, HEAD"));
    EXPECT_TRUE(hasHeader(ask(get("/")), "WWW-Authenticate: Bearer"));
}

// A client that sends half a request and then nothing: it is dropped when its time is
// up, and nobody waits for it meanwhile.
TEST_F(WebServerTest, ASlowClientIsDroppedWithoutHoldingUpOthers) {
    vantrel::SWebLimits limits;
    limits.requestTime = 500ms;
    start("", limits);
    CClient slow(port());
    slow.send("GET /api/plant HTTP/1.1\r\nHost: localhost\r\n");
    const auto started = Clock::now();
    EXPECT_EQ(statusLine(ask(get("/api/plant"))), "HTTP/1.1 200 OK");
    EXPECT_LT(Clock::now() - started, 200ms);
    EXPECT_TRUE(slow.closedByServer());
    const auto took = Clock::now() - started;
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 1500ms);
}

// A client that trickles a byte at a time within each wait still has only its time.
TEST_F(WebServerTest, ATricklingClientHasTheTimeOfOneRequest) {
    vantrel::SWebLimits limits;
    limits.requestTime = 600ms;
    start("", limits);
    CClient slow(port());
    const auto started = Clock::now();
    const std::string request = get("/api/plant", "X-Long: " + std::string(100, 'a') + "\r\n");
    for (char byte : request) {
        try {
            slow.send(std::string(1, byte));
        } catch (const boost::system::system_error&) {
            break;
        }
        std::this_thread::sleep_for(20ms);
        if (Clock::now() - started > 3s) break;
    }
    EXPECT_LT(Clock::now() - started, 2s) << "dropped before the whole request came";
}

TEST_F(WebServerTest, ConnectionsBeyondTheLimitAreClosedAndTheLimitFreesAgain) {
    vantrel::SWebLimits limits;
    limits.connections = 4;
    start("", limits);
    std::vector<std::unique_ptr<CClient>> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<CClient>(port()));
    std::this_thread::sleep_for(100ms);  // every one accepted
    CClient beyond(port());
    EXPECT_TRUE(beyond.closedByServer());
    idle.front()->send(get("/api/plant"));
    EXPECT_EQ(statusLine(idle.front()->readAnswer()), "HTTP/1.1 200 OK") << "the first are served";
    idle.pop_back();
    std::this_thread::sleep_for(100ms);  // its end seen by the server
    EXPECT_EQ(statusLine(ask(get("/api/plant"))), "HTTP/1.1 200 OK");
}

// The node's report takes its time on another thread; the plant is answered meanwhile.
TEST_F(WebServerTest, ASlowNodeReportHoldsUpOnlyItsOwnAnswer) {
    start("", {}, 700ms);
    auto node = std::async(std::launch::async, [this] { return ask(get("/api/node")); });
    std::this_thread::sleep_for(50ms);
    const auto started = Clock::now();
    EXPECT_EQ(statusLine(ask(get("/api/plant"))), "HTTP/1.1 200 OK");
    EXPECT_LT(Clock::now() - started, 300ms);
    EXPECT_EQ(bodyOf(node.get()), "{\"status\":\"WARNING\"}");
}

TEST_F(WebServerTest, KeepsAConnectionForTheNextRequest) {
    start();
    CClient client(port());
    for (int i = 0; i < 3; ++i) {
        client.send(get("/api/node"));
        EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK") << i;
    }
    client.send(get("/api/plant", "Connection: close\r\n"));
    EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK");
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(WebServerTest, AnAddressInUseIsAnError) {
    start();
    vantrel::CWebServer second(std::make_unique<CTestContent>(0ms), "");
    vantrel::SWebListen listen;
    listen.port = port();
    std::string error;
    EXPECT_FALSE(second.start(listen, error));
    EXPECT_EQ(error.find("cannot listen on 127.0.0.1:" + std::to_string(port()) + ": "), 0u)
        << error;
}

}  // namespace
