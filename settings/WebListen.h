// Where the node serves its read-only web page: [web] listen in vantrel.conf.
#pragma once

#include <optional>
#include <string>

namespace vantrel {

struct SWebListen {
    bool off = false;                   // no page at all
    std::string address = "127.0.0.1";  // an IP literal, IPv6 without its brackets
    unsigned short port = 8385;

    // On 127.0.0.0/8 or ::1: only this machine's users reach it.
    bool isLoopback() const;
    // "127.0.0.1:8385", "[::1]:8385": the address as a URL's host and port.
    std::string hostPort() const;
};

// "off", "<IPv4>:<port>" or "[<IPv6>]:<port>" with a port from 1 to 65535; nothing for
// anything else (a host name, a missing port, blanks).
std::optional<SWebListen> parseWebListen(const std::string& text);

}  // namespace vantrel
