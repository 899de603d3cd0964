// An HTTP/1.1 server on 127.0.0.1, run on a thread of its own, that records every
// request byte for byte and answers each by a handler the test sets. It stands in for
// Syncthing's REST interface.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testutils {

struct RecordedRequest {
    std::string raw;  // request line, headers and body exactly as received
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;

    // Value of the first header of that name (case-insensitive), if any.
    std::optional<std::string> header(const std::string& name) const;
};

struct FakeResponse {
    int status = 200;
    std::string body;
    // When set, these bytes go out instead of a formed answer and the connection is
    // closed; empty bytes close it without any answer.
    std::optional<std::string> rawReply;
    // When true, nothing is answered and the connection stays open until the
    // server stops.
    bool hold = false;

    static FakeResponse raw(std::string bytes);
    static FakeResponse silence();
};

class FakeHttpServer {
public:
    using Handler = std::function<FakeResponse(const RecordedRequest&)>;

    // Listens on 127.0.0.1:port; port 0 picks a free one. Throws std::runtime_error
    // when the port cannot be bound.
    explicit FakeHttpServer(unsigned short port = 0);
    ~FakeHttpServer();

    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    unsigned short port() const { return m_nPort; }

    // Without a handler every request gets 200, with the body "[]" for GET and an
    // empty body otherwise. The handler runs on the server's thread.
    void setHandler(Handler handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    std::size_t connectionCount() const;
    void clearRequests();

    // Waits until at least `count` requests have arrived; false when the time ran out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeLimit) const;

    // Closes the listener and every connection and joins the thread. Idempotent.
    void stop();

private:
    class Impl;
    FakeResponse answer(const RecordedRequest& request);
    void record(const RecordedRequest& request);
    void countConnection();

    std::unique_ptr<Impl> m_pImpl;
    unsigned short m_nPort = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_requestArrived;
    Handler m_handler;
    std::vector<RecordedRequest> m_requests;
    std::size_t m_nConnections = 0;

    std::thread m_thread;
};

}  // namespace testutils
