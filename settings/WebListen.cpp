/*
 * Turns the listen setting's text into an address and port, and answers questions about the
 * result. Parsing takes numeric addresses only and resolves no names; the brackets of an IPv6
 * address are dropped on the way in and put back by hostPort.
 */
#include "settings/WebListen.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstdint>

namespace vantrel {
namespace {

std::optional<unsigned short> parsePort(const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is no digit, so "80a" leaves parsed.ptr short
    // of the end. 70000 fits the unsigned value and is turned away by the range.
    if (text.empty() || text[0] == '+' || parsed.ec != std::errc() || parsed.ptr != end ||
        value < 1 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<unsigned short>(value);
}

bool isIpv4(const std::string& text) {
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool isIpv6(const std::string& text) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace

bool SWebListen::isLoopback() const {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::string SWebListen::hostPort() const {
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::optional<SWebListen> parseWebListen(const std::string& text) {
    SWebListen listen;
    if (text == "off") {
        listen.off = true;
        return listen;
    }
    // The last colon parts host from port, as IPv6 has colons of its own: "[::1]:8385" gives
    // "[::1]" and "8385". Without brackets, "::1:8385" leaves "::1", which fails as IPv4.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = text.substr(0, colon);
    const std::optional<unsigned short> port = parsePort(text.substr(colon + 1));
    if (!port) return std::nullopt;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (!isIpv6(host)) return std::nullopt;
    } else if (!isIpv4(host)) {
        return std::nullopt;
    }
    listen.address = host;
    listen.port = *port;
    return listen;
}

}  // namespace vantrel
