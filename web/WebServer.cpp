/*
 * Serves HTTP on one thread: an accept loop turns each socket into a session, which cycles through
 * reading, routing and answering until an error, a timeout or a request without keep-alive closes
 * it. No list of sessions exists; the shared pointer captured by a pending handler keeps each one
 * alive. Node reports arrive by callback and are posted back to the server's thread before the
 * answer is built. The server stops and joins that thread before it lets the content go.
 */
#include "web/WebServer.h"

#include "platform/Logging.h"
#include "web/PlantPage.h"
#include "web/WebRoutes.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <optional>

namespace vantrel {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Shared ownership matters at shutdown: sessions held by handlers still queued in the io_context
// are destroyed after the server's own m_shared, and their destructor still lowers `connections`.
struct CWebServer::SShared {
    CWebContent* content;
    std::string token;
    SWebLimits limits;
    // Atomic because a session's last reference can be dropped off the server's thread, by a
    // report callback or by the server's destructor.
    std::atomic<std::size_t> connections{0};
};

namespace {

// Whatever is not named here is blocked by the browser: the page must carry its scripts and styles
// inline, fetch from its own origin only and use data: images.
const char* const kPageSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
    "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// One client's connection: requests read one at a time, each answered before the next
// is read; every step within its time limit.
class CWebSession : public std::enable_shared_from_this<CWebSession> {
public:
    CWebSession(tcp::socket socket, std::shared_ptr<CWebServer::SShared> shared)
        : m_stream(std::move(socket)),
          m_shared(std::move(shared)),
          m_buffer(m_shared->limits.requestBytes) {
        ++m_shared->connections;
    }
    ~CWebSession() { --m_shared->connections; }

    void readRequest() {
        m_answer = {};
        m_bHead = false;
        // A Beast parser takes a single message, so each request gets a new one; m_buffer stays,
        // since it may already hold the start of the next request.
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_shared->limits.requestBytes));
        // One deadline covers the whole read and is not renewed by arriving bytes: at 5000 ms, a
        // client sending a byte a second is cut off after 5 s.
        m_stream.expires_after(m_shared->limits.requestTime);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->onRequest(error);
                         });
    }

private:
    void onRequest(beast::error_code error) {
        // The errors named first share a category with the general test further down, so they must
        // be tested before it. Each answer here ends the connection, because where the next
        // request would start in the stream is unknown.
        if (error == http::error::header_limit || error == http::error::buffer_overflow) {
            answerText(http::status::request_header_fields_too_large,
                       "the request is larger than its limit\n", false);
        } else if (error == http::error::unexpected_body) {
            answerText(http::status::payload_too_large, "a request here has no body\n", false);
        } else if (error.category() == http::make_error_code(http::error::bad_target).category() &&
                   error != http::error::end_of_stream && error != http::error::partial_message) {
            answerText(http::status::bad_request, "not an HTTP request\n", false);
        } else if (error) {
            close();  // gone, too slow, or the server stops: nobody to answer
        } else {
            answerRequest();
        }
    }

    void answerRequest() {
        const http::request<http::empty_body>& request = m_parser->get();
        m_bHead = request.method() == http::verb::head;
        m_bKeepAlive = request.keep_alive();
        const SWebRoute route = routeWebRequest(
            {request.method(), request.target(), request[http::field::host],
             request[http::field::authorization]},
            m_shared->token);
        if (!route.resource) {
            answerText(route.status, route.why, m_bKeepAlive);
            return;
        }
        switch (*route.resource) {
            case EWebResource::Page:
                m_answer.set("Content-Security-Policy", kPageSecurityPolicy);
                answer(plantPageHtml(), "text/html; charset=utf-8");
                break;
            case EWebResource::Plant:
                answer(m_shared->content->plantJson(), "application/json");
                break;
            case EWebResource::Node:
            case EWebResource::Metrics:
                answerNode(*route.resource == EWebResource::Node);
                break;
        }
    }

    // The report comes from the cache's thread; the answer goes out on the server's.
    void answerNode(bool json) {
        m_shared->content->nodeTexts(
            [self = shared_from_this(), json](std::shared_ptr<const SNodeTexts> texts) {
                // m_stream and m_answer must not be touched from the callback's thread, so the
                // callback only queues the work; the captured `texts` keeps the report alive until
                // it is copied into the answer.
                net::post(self->m_stream.get_executor(), [self, json, texts] {
                    if (json) {
                        self->answer(texts->json, "application/json");
                    } else {
                        self->answer(texts->prometheus, "text/plain; version=0.0.4");
                    }
                });
            });
    }

    void answer(const std::string& body, const char* contentType) {
        m_answer.result(http::status::ok);
        m_answer.set(http::field::content_type, contentType);
        send(body, m_bKeepAlive);
    }

    void answerText(http::status status, const std::string& text, bool keepAlive) {
        m_answer.result(status);
        m_answer.set(http::field::content_type, "text/plain; charset=utf-8");
        if (status == http::status::method_not_allowed) m_answer.set(http::field::allow, "GET, HEAD");
        if (status == http::status::unauthorized) {
            m_answer.set(http::field::www_authenticate, "Bearer");
        }
        send(text, keepAlive);
    }

    void send(const std::string& body, bool keepAlive) {
        m_answer.version(11);
        m_answer.set(http::field::server, "vantrel");
        m_answer.set(http::field::cache_control, "no-store");
        m_answer.set("X-Content-Type-Options", "nosniff");
        m_answer.set("Referrer-Policy", "no-referrer");
        m_answer.keep_alive(keepAlive);
        m_answer.body() = body;
        // Sets Content-Length from the body, so it runs after the body is set and before HEAD
        // empties it: a 1200-byte page gives HEAD a length of 1200 and no body bytes.
        m_answer.prepare_payload();
        if (m_bHead) m_answer.body().clear();  // the length of what GET would send stays
        m_stream.expires_after(m_shared->limits.answerTime);
        // m_answer must stay unchanged until the write completes; the next readRequest, which
        // resets it, runs only from the completion handler.
        http::async_write(m_stream, m_answer,
                          [self = shared_from_this(), keepAlive](beast::error_code error,
                                                                 std::size_t) {
                              if (error || !keepAlive) {
                                  self->close();
                              } else {
                                  self->readRequest();
                              }
                          });
    }

    void close() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }

    beast::tcp_stream m_stream;
    std::shared_ptr<CWebServer::SShared> m_shared;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::empty_body>> m_parser;
    http::response<http::string_body> m_answer;
    bool m_bHead = false;
    bool m_bKeepAlive = false;
};

}  // namespace

CWebServer::CWebServer(std::unique_ptr<CWebContent> content, std::string token,
                       SWebLimits limits)
    : m_ptrContent(std::move(content)), m_shared(std::make_shared<SShared>()) {
    m_shared->content = m_ptrContent.get();
    m_shared->token = std::move(token);
    m_shared->limits = limits;
}

CWebServer::~CWebServer() {
    m_io.stop();
    // Joined before the content goes, since running handlers use it through a raw pointer. A
    // server that never started has no thread to join.
    if (m_thread.joinable()) m_thread.join();
    m_ptrContent.reset();
}

bool CWebServer::start(const SWebListen& listen, std::string& error) {
    beast::error_code failure;
    const net::ip::address address = net::ip::make_address(listen.address, failure);
    const tcp::endpoint endpoint(address, listen.port);
    if (!failure) m_acceptor.open(endpoint.protocol(), failure);
    if (!failure) m_acceptor.set_option(net::socket_base::reuse_address(true), failure);
    if (!failure) m_acceptor.bind(endpoint, failure);
    if (!failure) m_acceptor.listen(net::socket_base::max_listen_connections, failure);
    if (failure) {
        error = "cannot listen on " + listen.hostPort() + ": " + failure.message();
        return false;
    }
    // Queued before the thread starts, because run() returns at once when the io_context has no
    // work.
    accept();
    m_thread = std::thread([this] { m_io.run(); });
    return true;
}

unsigned short CWebServer::port() const {
    beast::error_code ignored;
    return m_acceptor.local_endpoint(ignored).port();
}

void CWebServer::accept() {
    m_acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted) return;
        if (error) {
            // Out of descriptors, say: try again a little later rather than spin.
            auto timer = std::make_shared<net::steady_timer>(m_io, std::chrono::milliseconds(100));
            // The handler holds the timer, which would otherwise be destroyed on return and its
            // wait cancelled.
            timer->async_wait([this, timer](beast::error_code) { accept(); });
            return;
        }
        // With a limit of 16, the 16th connection sees a count of 15 and is served; the 17th is
        // closed. Only this thread raises the count, so it cannot grow between the test and the
        // construction.
        if (m_shared->connections < m_shared->limits.connections) {
            std::make_shared<CWebSession>(std::move(socket), m_shared)->readRequest();
        }  // else the socket closes as it goes: the client sees its connection end
        accept();
    });
}

}  // namespace vantrel
