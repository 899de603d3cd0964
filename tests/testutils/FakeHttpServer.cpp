/*
 * Runs an accept loop on one background thread and turns each connection's bytes into recorded
 * requests and replies. A connection goes from readHead through onHead and onRequest to the write
 * handler, which starts readHead again unless the connection is to close. Impl::handle records a
 * request before asking for its answer. Once the thread runs, sockets are touched only there,
 * while the handler, the request list and the connection count are shared with the callers'
 * threads under m_mutex.
 */
#include "FakeHttpServer.h"

#include <boost/asio.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <stdexcept>

namespace testutils {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Bounds m_buffer, which holds head and body together. If no blank line turns up within this size,
// the read ends with an error and the connection closes.
constexpr std::size_t kMaxRequestBytes = 64 * 1024 * 1024;
constexpr const char* kHeadEnd = "\r\n\r\n";
constexpr std::size_t kHeadEndSize = 4;

// The size check comes first because std::equal would otherwise read past the end of a shorter b.
// The casts are needed since std::tolower is undefined for negative char values.
bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips spaces and tabs at both ends: for " 12 \t" first is 1 and the last non-blank is 2, so two
// characters remain. Text of blanks alone gives an empty string.
std::string trimBlanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Fills method, target and headers from the request head (without its blank line).
void parseHead(const std::string& head, RecordedRequest& request) {
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const std::size_t firstBlank = requestLine.find(' ');
    const std::size_t lastBlank = requestLine.rfind(' ');
    request.method = requestLine.substr(0, firstBlank);
    // "GET /a HTTP/1.1" has its blanks at 3 and 6, so two characters from 4 on give "/a". With a
    // single blank both positions coincide and the target stays empty.
    if (firstBlank != std::string::npos && lastBlank > firstBlank) {
        request.target = requestLine.substr(firstBlank + 1, lastBlank - firstBlank - 1);
    }
    // The head comes without its closing blank line, so the last header has no line end: the
    // search gives npos, substr runs to the end, and the loop stops.
    while (lineEnd != std::string::npos) {
        const std::size_t lineStart = lineEnd + 2;
        lineEnd = head.find("\r\n", lineStart);
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Splitting at the first colon keeps later ones in the value: "Host: localhost:80" gives
        // "Host" and "localhost:80".
        request.headers.emplace_back(line.substr(0, colon), trimBlanks(line.substr(colon + 1)));
    }
}

// A missing header, or a value that doesn't start with a number, counts as 0, so the request ends
// with its head.
std::size_t contentLength(const RecordedRequest& request) {
    const std::optional<std::string> value = request.header("Content-Length");
    return value ? std::strtoul(value->c_str(), nullptr, 10) : 0;
}

std::string formatResponse(const FakeResponse& response) {
    const auto status = static_cast<boost::beast::http::status>(response.status);
    // The length lets the peer find the end of the answer while the connection stays open for its
    // next request.
    return "HTTP/1.1 " + std::to_string(response.status) + " " +
           std::string(boost::beast::http::obsolete_reason(status)) +
           "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(response.body.size()) + "\r\n\r\n" + response.body;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) return value;
    }
    return std::nullopt;
}

FakeResponse FakeResponse::raw(std::string bytes) {
    FakeResponse response;
    response.rawReply = std::move(bytes);
    return response;
}

FakeResponse FakeResponse::silence() {
    FakeResponse response;
    response.hold = true;
    return response;
}

// Owns the I/O objects; everything in it runs on the server's thread.
class FakeHttpServer::Impl {
public:
    class Connection;

    Impl(FakeHttpServer& owner, unsigned short port);
    // Asks the socket rather than the constructor's argument, so that port 0 yields the port
    // really assigned.
    unsigned short port() const { return m_acceptor.local_endpoint().port(); }
    void run() { m_ioContext.run(); }
    void shutdown();

    FakeResponse handle(const RecordedRequest& request);
    void forget(const std::shared_ptr<Connection>& connection) { m_live.erase(connection); }

private:
    void accept();

    FakeHttpServer& m_owner;
    // Declared before the acceptor and the connections, whose sockets depend on it, so that it is
    // destroyed after them.
    asio::io_context m_ioContext;
    tcp::acceptor m_acceptor;
    // Lets shutdown() reach the open connections, and is the sole owner of a held one, which has
    // no pending operation to keep it alive.
    std::set<std::shared_ptr<Connection>> m_live;
};

// One accepted connection: reads requests one after another until the peer closes.
class FakeHttpServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Impl& server) : m_socket(std::move(socket)), m_server(server) {}

    // The search starts with what m_buffer already holds, so a request that arrived together with
    // the previous one is handled without further input. n counts the bytes through the blank
    // line, though more may have been read.
    void readHead() {
        asio::async_read_until(m_socket, asio::dynamic_buffer(m_buffer, kMaxRequestBytes), kHeadEnd,
                               [self = shared_from_this()](error_code ec, std::size_t n) {
                                   if (ec) return self->close();
                                   self->onHead(n);
                               });
    }

    // Can run twice for one connection: shutdown() closes it, then the aborted operation's handler
    // calls this again. Socket errors are ignored and erasing an absent entry does nothing. That
    // handler's self keeps the object alive after forget().
    void close() {
        error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        m_server.forget(shared_from_this());
    }

private:
    void onHead(std::size_t headSize) {
        m_request = RecordedRequest();
        parseHead(m_buffer.substr(0, headSize - kHeadEndSize), m_request);
        m_nHeadSize = headSize;
        // With a head of 80 bytes and a length of 20, total is 100; if 90 bytes are buffered, the
        // read below waits for the other 10.
        const std::size_t total = headSize + contentLength(m_request);
        if (m_buffer.size() >= total) return onRequest(total);
        asio::async_read(m_socket, asio::dynamic_buffer(m_buffer, kMaxRequestBytes),
                         asio::transfer_exactly(total - m_buffer.size()),
                         [self = shared_from_this(), total](error_code ec, std::size_t) {
                             if (ec) return self->close();
                             self->onRequest(total);
                         });
    }

    void onRequest(std::size_t total) {
        m_request.raw = m_buffer.substr(0, total);
        m_request.body = m_buffer.substr(m_nHeadSize, total - m_nHeadSize);
        // Bytes beyond total belong to the next request and must stay for readHead.
        m_buffer.erase(0, total);
        const FakeResponse response = m_server.handle(m_request);
        // Starting neither a read nor a write leaves the socket open and idle until shutdown()
        // closes it.
        if (response.hold) return;
        const bool closeAfter = response.rawReply.has_value();
        // The reply is kept in a member because asio::buffer only refers to the bytes, which must
        // last until the write has finished.
        m_reply = closeAfter ? *response.rawReply : formatResponse(response);
        asio::async_write(m_socket, asio::buffer(m_reply),
                          [self = shared_from_this(), closeAfter](error_code ec, std::size_t) {
                              if (ec || closeAfter) return self->close();
                              self->readHead();
                          });
    }

    tcp::socket m_socket;
    Impl& m_server;
    std::string m_buffer;
    RecordedRequest m_request;
    std::size_t m_nHeadSize = 0;
    std::string m_reply;
};

FakeHttpServer::Impl::Impl(FakeHttpServer& owner, unsigned short port)
    : m_owner(owner), m_acceptor(m_ioContext) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    error_code ec;
    m_acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if those before it succeeded, so ec keeps the first error for the
    // message.
    if (!ec) m_acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) m_acceptor.bind(endpoint, ec);
    if (!ec) m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        throw std::runtime_error("FakeHttpServer cannot listen on 127.0.0.1:" +
                                 std::to_string(port) + ": " + ec.message());
    }
    // Must be pending before the thread calls run(), which would otherwise return at once for lack
    // of work.
    accept();
}

void FakeHttpServer::Impl::accept() {
    m_acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        // Closing the acceptor brings the aborted accept here; not starting another lets run()
        // finish. Other accept errors skip the connection and go on listening.
        if (!m_acceptor.is_open()) return;
        if (!ec) {
            m_owner.countConnection();
            auto connection = std::make_shared<Connection>(std::move(socket), *this);
            m_live.insert(connection);
            connection->readHead();
        }
        accept();
    });
}

// Runs on the caller's thread: the closing itself is handed to the server's thread,
// whose run() then returns once the aborted operations have finished.
void FakeHttpServer::Impl::shutdown() {
    asio::post(m_ioContext, [this] {
        error_code ignored;
        m_acceptor.close(ignored);
        // Iterates over a copy because close() erases the connection from m_live through forget().
        const std::set<std::shared_ptr<Connection>> live = m_live;
        for (const auto& connection : live) connection->close();
    });
}

FakeResponse FakeHttpServer::Impl::handle(const RecordedRequest& request) {
    // Recording first means that a request is kept even if its handler throws, and that
    // waitForRequests() can return before the answer is sent.
    m_owner.record(request);
    try {
        return m_owner.answer(request);
    } catch (const std::exception& e) {
        // A std::exception becomes a 500 answer, as letting it out of run() would end the process.
        FakeResponse failure;
        failure.status = 500;
        failure.body = std::string("handler failed: ") + e.what();
        return failure;
    }
}

FakeHttpServer::FakeHttpServer(unsigned short port)
    : m_pImpl(std::make_unique<Impl>(*this, port)), m_nPort(m_pImpl->port()) {
    // Started in the body, when the mutex and the other members the thread uses exist.
    m_thread = std::thread([this] { m_pImpl->run(); });
}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::size_t FakeHttpServer::requestCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

std::size_t FakeHttpServer::connectionCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nConnections;
}

void FakeHttpServer::clearRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

bool FakeHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeLimit) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count covers all requests since the start or the last clearRequests(), not just new
    // ones: with two recorded, waiting for one more takes a count of 3.
    return m_requestArrived.wait_for(lock, timeLimit, [&] { return m_requests.size() >= count; });
}

// Not to be called from a handler, which runs on the very thread joined here.
void FakeHttpServer::stop() {
    if (!m_thread.joinable()) return;
    m_pImpl->shutdown();
    m_thread.join();
}

FakeResponse FakeHttpServer::answer(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The handler is copied so that it runs unlocked and may itself call setHandler() or
        // requests(), which take the same mutex.
        handler = m_handler;
    }
    if (handler) return handler(request);
    FakeResponse response;
    if (request.method == "GET") response.body = "[]";
    return response;
}

void FakeHttpServer::record(const RecordedRequest& request) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    m_requestArrived.notify_all();
}

void FakeHttpServer::countConnection() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nConnections;
}

}  // namespace testutils
