/*
 * Sends single HTTP requests to Syncthing's REST interface and hands back status and body. The
 * endpoint methods build a target, percent-encoding the ids in it, and go through call(), which
 * adds the API key and runs a new Exchange. The Exchange resolves the host, then chains
 * connecting, writing and reading as handlers on its own io_context, while the caller blocks. A
 * tick set by whileWaiting() is called on the caller's thread during that wait. Transport failures
 * leave as CRestTransportError; an HTTP error status is an ordinary answer.
 */
#include "rest/SynctingRestOp.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <cstdio>
#include <utility>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Larger than any device, folder or event list Syncthing sends us.
constexpr std::uint64_t kBodyLimit = 64ull * 1024 * 1024;

// RFC 3986 percent-encoding: every byte except the unreserved characters.
std::string percentEncode(const std::string& text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // isalnum() is undefined for a negative char, and %02X would print a sign-extended value.
        // As an unsigned byte, 0xC3 becomes "%C3" and a space "%20".
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            // Room for the percent sign, two hex digits and the terminating null.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            encoded += escape;
        }
    }
    return encoded;
}

// Leaves out a parameter without a value. The value is appended as it stands, so the caller
// encodes it where needed.
void appendQueryParameter(std::string& target, const char* key, const std::string& value) {
    if (value.empty()) return;
    // The first parameter gets '?', later ones '&'. An encoded id cannot mislead the search, since
    // its own '?' has become "%3F".
    target += target.find('?') == std::string::npos ? '?' : '&';
    target += key;
    target += '=';
    target += value;
}

template <class Integer>
std::string decimalOrEmpty(std::optional<Integer> value) {
    // An unset value becomes empty and is then dropped by appendQueryParameter(), while a set 0
    // becomes "0" and is sent.
    return value ? std::to_string(*value) : std::string();
}

// One request and its answer over a connection of its own. Asynchronous operations
// on a private io_context, because only they honour the stream's time limit, which
// covers connecting, sending and reading together.
class Exchange {
public:
    Exchange(const std::string& host, unsigned short port, std::chrono::milliseconds timeLimit,
             const CSynctingRestOp::WaitTick& tick, std::chrono::milliseconds tickEvery)
        : m_strHost(host),
          m_nPort(port),
          m_timeLimit(timeLimit),
          m_tick(tick),
          m_tickEvery(tickEvery),
          m_stream(m_ioContext) {
        // Must be set before the read starts. A longer body ends the read with an error, which
        // run() throws as a transport error.
        m_parser.body_limit(kBodyLimit);
    }

    // Serves one exchange only: the parser, the failure text and the stopped io_context are not
    // reset. The handlers capture locals by reference, which holds because run() does not return
    // normally before the last of them has run.
    CRestResponse run(const http::request<http::string_body>& request) {
        // Set first, because the error texts of resolve() and fail() begin with it.
        m_strCall = std::string(request.method_string()) + " " + std::string(request.target());
        // The lookup blocks and finishes before the time limit starts, and no tick is called
        // during it.
        const tcp::resolver::results_type endpoints = resolve();
        // Set once for the whole chain, not per stage: with a limit of 5000 ms, a connect that
        // takes 2000 ms leaves 3000 ms for sending and reading.
        m_stream.expires_after(m_timeLimit);
        m_stream.async_connect(endpoints, [&](beast::error_code ec, const tcp::endpoint&) {
            // Each stage starts the next only on success. After a failure no work is left, so the
            // io_context stops and runWithTicks() returns.
            if (ec) return fail("connecting", ec);
            http::async_write(m_stream, request, [&](beast::error_code writeEc, std::size_t) {
                if (writeEc) return fail("sending the request", writeEc);
                http::async_read(m_stream, m_buffer, m_parser,
                                 [&](beast::error_code readEc, std::size_t) {
                                     if (readEc) fail("reading the answer", readEc);
                                 });
            });
        });
        // The handlers run only inside this call; until here the connect has merely been started.
        runWithTicks();
        closeConnection();
        // Handlers only note a failure. It is thrown here, after the connection is closed, so both
        // results take the same way out.
        if (!m_strFailure.empty()) throw CRestTransportError(m_strFailure);
        http::response<http::string_body>& response = m_parser.get();
        return CRestResponse(static_cast<int>(response.result_int()), std::move(response.body()));
    }

private:
    // The io_context stops once the exchange's last handler has run.
    void runWithTicks() {
        // Without a tick, or with an interval of zero or less, one plain run is enough. The loop
        // below would otherwise spin, as run_for() would return at once.
        if (!m_tick || m_tickEvery.count() <= 0) {
            m_ioContext.run();
            return;
        }
        for (;;) {
            m_ioContext.run_for(m_tickEvery);
            // run_for() returns both when the interval is over and when the work is done;
            // stopped() tells them apart. With a tick every 100 ms and an answer after 250 ms, the
            // tick is called twice, at about 100 and 200 ms. Handlers do not run during a tick, so
            // a slow one delays the exchange.
            if (m_ioContext.stopped()) return;
            m_tick();
        }
    }

    tcp::resolver::results_type resolve() {
        beast::error_code ec;
        tcp::resolver resolver(m_ioContext);
        // The overload with an error code does not throw on a failed lookup, so it can be reported
        // as the CRestTransportError that callSyncthing() catches.
        tcp::resolver::results_type endpoints =
            resolver.resolve(m_strHost, std::to_string(m_nPort), ec);
        if (ec) {
            throw CRestTransportError(m_strCall + ": cannot resolve " + address() + ": " +
                                      ec.message());
        }
        return endpoints;
    }

    // Runs at most once per exchange, as no stage follows a failed one. A timeout while reading
    // gives, for host h and port 80, "GET /rest/system/version to h:80 failed while reading the
    // answer: no complete answer within 500 ms".
    void fail(const char* stage, beast::error_code ec) {
        const std::string reason =
            ec == beast::error::timeout
                ? "no complete answer within " + std::to_string(m_timeLimit.count()) + " ms"
                : ec.message();
        m_strFailure = m_strCall + " to " + address() + " failed while " + stage + ": " + reason;
    }

    // Errors are ignored because the outcome is already settled, and after a failed connect or a
    // timeout there may be no open connection to shut down.
    void closeConnection() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }

    std::string address() const { return m_strHost + ":" + std::to_string(m_nPort); }

    std::string m_strHost;
    unsigned short m_nPort;
    std::chrono::milliseconds m_timeLimit;
    // A reference, not a copy: the function must outlive the exchange and must not be replaced
    // while it runs.
    const CSynctingRestOp::WaitTick& m_tick;
    std::chrono::milliseconds m_tickEvery;
    // Must stay declared before m_stream, which is constructed from it and has to be destroyed
    // first.
    asio::io_context m_ioContext;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    http::response_parser<http::string_body> m_parser;
    std::string m_strCall;
    std::string m_strFailure;
};

}  // namespace

CSynctingRestOp::CSynctingRestOp(std::string host, unsigned short port,
                                 std::chrono::milliseconds timeLimit)
    : m_strHost(std::move(host)), m_nPort(port), m_timeLimit(timeLimit) {}

std::shared_ptr<CSynctingRestOp> CSynctingRestOp::createShared(
    std::string host, unsigned short port, std::chrono::milliseconds timeLimit) {
    return std::make_shared<CSynctingRestOp>(std::move(host), port, timeLimit);
}

// With events "A", timeout 0 and since 7 the target is "/rest/events?events=A&timeout=0&since=7".
// The timeout here is only a query parameter; m_timeLimit still ends the exchange, so it has to be
// longer than the server may hold the request.
std::shared_ptr<CRestResponse> CSynctingRestOp::getEvents(const std::string& apiKey,
                                                          const std::string& events,
                                                          std::optional<int32_t> timeout,
                                                          std::optional<int64_t> since) {
    std::string target = "/rest/events";
    appendQueryParameter(target, "events", events);
    appendQueryParameter(target, "timeout", decimalOrEmpty(timeout));
    appendQueryParameter(target, "since", decimalOrEmpty(since));
    return call("GET", target, apiKey, std::string());
}

std::shared_ptr<CRestResponse> CSynctingRestOp::putDevices(const std::string& apiKey,
                                                           const std::string& body) {
    return call("PUT", "/rest/config/devices", apiKey, body);
}

std::shared_ptr<CRestResponse> CSynctingRestOp::putFolders(const std::string& apiKey,
                                                           const std::string& body) {
    return call("PUT", "/rest/config/folders", apiKey, body);
}

std::shared_ptr<CRestResponse> CSynctingRestOp::deleteDevice(const std::string& apiKey,
                                                             const std::string& deviceId) {
    // Encoding keeps the id a single path segment: a '/' in it becomes "%2F".
    return call("DELETE", "/rest/config/devices/" + percentEncode(deviceId), apiKey, std::string());
}

std::shared_ptr<CRestResponse> CSynctingRestOp::patchFolder(const std::string& apiKey,
                                                            const std::string& folderId,
                                                            const std::string& body) {
    return call("PATCH", "/rest/config/folders/" + percentEncode(folderId), apiKey, body);
}

std::shared_ptr<CRestResponse> CSynctingRestOp::revertFolder(const std::string& apiKey,
                                                             const std::string& folderId) {
    return call("POST", "/rest/db/revert?folder=" + percentEncode(folderId), apiKey, std::string());
}

std::shared_ptr<CRestResponse> CSynctingRestOp::getSystemStatus(const std::string& apiKey) {
    return get("/rest/system/status", apiKey);
}

std::shared_ptr<CRestResponse> CSynctingRestOp::getSystemVersion(const std::string& apiKey) {
    return get("/rest/system/version", apiKey);
}

std::shared_ptr<CRestResponse> CSynctingRestOp::getConnections(const std::string& apiKey) {
    return get("/rest/system/connections", apiKey);
}

std::shared_ptr<CRestResponse> CSynctingRestOp::getDeviceStats(const std::string& apiKey) {
    return get("/rest/stats/device", apiKey);
}

std::shared_ptr<CRestResponse> CSynctingRestOp::getConfigDevices(const std::string& apiKey) {
    return get("/rest/config/devices", apiKey);
}

std::shared_ptr<CRestResponse> CSynctingRestOp::getConfigFolders(const std::string& apiKey) {
    return get("/rest/config/folders", apiKey);
}

std::shared_ptr<CRestResponse> CSynctingRestOp::getFolderStatus(const std::string& apiKey,
                                                                const std::string& folderId) {
    return get("/rest/db/status?folder=" + percentEncode(folderId), apiKey);
}

std::shared_ptr<CRestResponse> CSynctingRestOp::getFolderErrors(const std::string& apiKey,
                                                                const std::string& folderId) {
    return get("/rest/folder/errors?folder=" + percentEncode(folderId), apiKey);
}

std::shared_ptr<CRestResponse> CSynctingRestOp::getCompletion(const std::string& apiKey,
                                                              const std::string& folderId,
                                                              const std::string& deviceId) {
    std::string target = "/rest/db/completion?folder=" + percentEncode(folderId);
    // An empty device id stays empty when encoded, so the parameter is left out and the query
    // names the folder alone.
    appendQueryParameter(target, "device", percentEncode(deviceId));
    return get(target, apiKey);
}

std::shared_ptr<CRestResponse> CSynctingRestOp::scanFolder(const std::string& apiKey,
                                                           const std::string& folderId,
                                                           const std::vector<std::string>& subs) {
    std::string target = "/rest/db/scan?folder=" + percentEncode(folderId);
    // Repeats the key for each path: "a b" and "c/d" give "&sub=a%20b&sub=c%2Fd". Empty entries
    // are skipped, and without entries only the folder is sent.
    for (const std::string& sub : subs) appendQueryParameter(target, "sub", percentEncode(sub));
    return call("POST", target, apiKey, std::string());
}

std::shared_ptr<CRestResponse> CSynctingRestOp::getFolderVersions(const std::string& apiKey,
                                                                  const std::string& folderId) {
    return get("/rest/folder/versions?folder=" + percentEncode(folderId), apiKey);
}

std::shared_ptr<CRestResponse> CSynctingRestOp::pauseDevice(const std::string& apiKey,
                                                            const std::string& deviceId) {
    return call("POST", "/rest/system/pause?device=" + percentEncode(deviceId), apiKey,
                std::string());
}

std::shared_ptr<CRestResponse> CSynctingRestOp::resumeDevice(const std::string& apiKey,
                                                             const std::string& deviceId) {
    return call("POST", "/rest/system/resume?device=" + percentEncode(deviceId), apiKey,
                std::string());
}

std::shared_ptr<CRestResponse> CSynctingRestOp::get(const std::string& target,
                                                    const std::string& apiKey) {
    return call("GET", target, apiKey, std::string());
}

std::shared_ptr<CRestResponse> CSynctingRestOp::call(const std::string& method,
                                                     const std::string& target,
                                                     const std::string& apiKey,
                                                     const std::string& body) {
    // 11 is Beast's notation for HTTP/1.1.
    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, m_strHost + ":" + std::to_string(m_nPort));
    request.set(http::field::connection, "keep-alive");
    request.set("X-API-Key", apiKey);
    // Set explicitly, so a request without a body says that its length is 0.
    request.content_length(body.size());
    request.body() = body;
    // A new Exchange per call, so no connection or parser state carries over to the next one.
    Exchange exchange(m_strHost, m_nPort, m_timeLimit, m_waitTick, m_waitTickEvery);
    return std::make_shared<CRestResponse>(exchange.run(request));
}

// Takes effect from the next call. It must not be called from within a tick, because the running
// Exchange refers to m_waitTick itself. An empty tick turns the calls off.
void CSynctingRestOp::whileWaiting(WaitTick tick, std::chrono::milliseconds every) {
    m_waitTick = std::move(tick);
    m_waitTickEvery = every;
}
