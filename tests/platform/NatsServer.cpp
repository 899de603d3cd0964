#include "NatsServer.h"

#include "Eventually.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace platformtests {
namespace {

const std::chrono::milliseconds kStartTimeout(10000);

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

NatsServer::NatsServer(int port, const std::string& logFile,
                       const std::vector<std::string>& extraArgs) {
    std::vector<std::string> argv{NATS_SERVER_PATH,     "-a", "127.0.0.1", "-p",
                                  std::to_string(port), "-l", logFile};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    // It logs to the file; a server left behind by a crashed test must not hold the
    // test's standard error.
    m_process = std::make_unique<ChildProcess>(argv, ChildProcess::Stderr::Discard);
    if (!eventually([port] { return accepts(port); }, kStartTimeout)) {
        throw std::runtime_error("nats-server did not listen on port " + std::to_string(port));
    }
}

}  // namespace platformtests
