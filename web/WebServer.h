// The read-only web page of the plant: an HTTP/1.1 server on a thread of its own, so
// that no client, however slow or hostile, holds up the service's cycle. It serves the
// page and the texts of a CWebContent, within bounds: so many connections, a request of
// so many bytes, so long to send it and to take the answer.
#pragma once

#include "settings/WebListen.h"
#include "web/WebContent.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace vantrel {

struct SWebLimits {
    std::size_t connections = 16;     // more are closed as they come
    std::size_t requestBytes = 8192;  // request line and headers; no body is taken
    std::chrono::milliseconds requestTime{5000};  // to send a request, or the next one
    std::chrono::milliseconds answerTime{10000};  // to take an answer
};

class CWebServer {
public:
    // `token`: asked of every request when not empty.
    CWebServer(std::unique_ptr<CWebContent> content, std::string token, SWebLimits limits = {});
    ~CWebServer();  // stops

    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // Listens on the address and serves on the server's thread. False with `error`
    // when it cannot listen there (port 0 takes a free port).
    bool start(const SWebListen& listen, std::string& error);
    // The port listened on, once started.
    unsigned short port() const;

    struct SShared;  // what the connections share with the server

private:
    void accept();

    boost::asio::io_context m_io{1};
    boost::asio::ip::tcp::acceptor m_acceptor{m_io};
    // Gone before the io_context: the reports it still owes hold connections.
    std::unique_ptr<CWebContent> m_ptrContent;
    std::shared_ptr<SShared> m_shared;
    std::thread m_thread;
};

}  // namespace vantrel
