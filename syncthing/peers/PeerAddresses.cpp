#include "syncthing/peers/PeerAddresses.h"

#include "rest/SyncthingStatusDto.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace peer_addresses {
namespace {

const std::string kTcpScheme = "tcp://";
// "tcp://[" + the longest IPv6 text + "]:65535", with room to spare.
const std::size_t kMaxUrlLength = 64;

struct IpLiteral {
    int family = AF_UNSPEC;
    // Sized for IPv6; an IPv4 address fills only the first 4 bytes and the rest stay zero.
    unsigned char bytes[sizeof(in6_addr)] = {};
};

std::optional<IpLiteral> parseIp(const std::string& text, int family) {
    IpLiteral ip;
    ip.family = family;
    // inet_pton takes numeric literals only and returns 1 on success, so a host name ends here
    // without a lookup.
    if (inet_pton(family, text.c_str(), ip.bytes) != 1) return std::nullopt;
    return ip;
}

bool isLoopbackOrUnspecifiedV4(const unsigned char* bytes) {
    const bool unspecified = std::all_of(bytes, bytes + 4, [](unsigned char b) { return b == 0; });
    return bytes[0] == 127 || unspecified;
}

bool isLoopbackOrUnspecified(const IpLiteral& ip) {
    if (ip.family == AF_INET) return isLoopbackOrUnspecifiedV4(ip.bytes);
    in6_addr address;
    std::memcpy(&address, ip.bytes, sizeof address);
    if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address)) return true;
    return IN6_IS_ADDR_V4MAPPED(&address) && isLoopbackOrUnspecifiedV4(ip.bytes + 12);
}

std::string urlOf(const IpLiteral& ip, unsigned port) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(ip.family, ip.bytes, text, sizeof text);
    const std::string host = ip.family == AF_INET6 ? "[" + std::string(text) + "]" : text;
    return kTcpScheme + host + ":" + std::to_string(port);
}

// 1-65535 in plain decimal digits; 0 for anything else.
unsigned parsePort(const std::string& text) {
    // Five digits at most keep the sum at or below 99999, so it cannot overflow; 70000 gets
    // through the loop and is turned into 0 at the end.
    if (text.empty() || text.size() > 5) return 0;
    unsigned port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    return port <= 65535 ? port : 0;
}

// The canonical "tcp://host:port" of a valid peer address.
std::optional<std::string> canonicalPeerUrl(const std::string& url) {
    if (url.size() > kMaxUrlLength || url.compare(0, kTcpScheme.size(), kTcpScheme) != 0) {
        return std::nullopt;
    }
    const std::string rest = url.substr(kTcpScheme.size());
    // The last colon, since an IPv6 host has colons of its own: "[2001:db8::1]:22000" splits into
    // "[2001:db8::1]" and "22000".
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string host = rest.substr(0, colon);
    const unsigned port = parsePort(rest.substr(colon + 1));
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    // An IPv6 literal without brackets is tried as IPv4 and so refused.
    const std::optional<IpLiteral> ip =
        bracketed ? parseIp(host.substr(1, host.size() - 2), AF_INET6) : parseIp(host, AF_INET);
    if (port == 0 || !ip || isLoopbackOrUnspecified(*ip)) return std::nullopt;
    return urlOf(*ip, port);
}

std::optional<IpLiteral> parseNodeAddress(const std::string& address) {
    if (std::optional<IpLiteral> v4 = parseIp(address, AF_INET)) return v4;
    return parseIp(address, AF_INET6);
}

// The port of a "tcp://host:port" listener address; 0 when there is none.
unsigned portOfListener(const std::string& address) {
    if (address.compare(0, 3, "tcp") != 0) return 0;
    const std::size_t colon = address.rfind(':');
    return colon == std::string::npos ? 0 : parsePort(address.substr(colon + 1));
}

}  // namespace

std::vector<std::string> listenerUrls(const std::vector<std::string>& nodeAddresses,
                                      unsigned short port) {
    std::vector<std::string> urls;
    if (port == 0) return urls;
    for (const std::string& address : nodeAddresses) {
        const std::optional<IpLiteral> ip = parseNodeAddress(address);
        if (!ip || isLoopbackOrUnspecified(*ip)) continue;
        const std::string url = urlOf(*ip, port);
        // Keeps the first of equal addresses and the caller's order, which matters because a
        // receiver stops at kMaxPeerAddresses.
        if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(url);
    }
    return urls;
}

void acceptPeerAddress(std::vector<std::string>& accepted, const char* url, std::size_t length) {
    // The length is checked before the string is built, so an oversized announcement is not
    // copied.
    if (accepted.size() >= kMaxPeerAddresses || length > kMaxUrlLength) return;
    const std::optional<std::string> canonical = canonicalPeerUrl(std::string(url, length));
    if (!canonical) return;
    if (std::find(accepted.begin(), accepted.end(), *canonical) != accepted.end()) return;
    accepted.push_back(*canonical);
}

// A listener that could not bind reports an error; the address it really listens on is
// among its LAN addresses (the key keeps the configured one, which may say port 0).
unsigned short tcpListenPort(const CSystemStatusDTO& status) {
    if (!status.connectionServiceStatus) return 0;
    for (const auto& listener : *status.connectionServiceStatus) {
        if (listener.first.compare(0, 3, "tcp") != 0) continue;
        if (listener.second.error && !listener.second.error->empty()) continue;
        for (const std::string& lan :
             listener.second.lanAddresses.value_or(std::vector<std::string>())) {
            // Port 0 counts as not found and the search goes on; parsePort's limit of 65535 makes
            // the narrowing cast lossless.
            if (const unsigned port = portOfListener(lan)) return static_cast<unsigned short>(port);
        }
        if (const unsigned port = portOfListener(listener.first)) {
            return static_cast<unsigned short>(port);
        }
    }
    return 0;
}

std::string withFamilyScheme(const std::string& url) {
    // A URL that already names its family comes back unchanged, so a second call does nothing.
    if (url.compare(0, kTcpScheme.size(), kTcpScheme) != 0) return url;
    const std::string rest = url.substr(kTcpScheme.size());
    // Relies on urlOf putting brackets around IPv6 hosts and no others.
    return (rest.front() == '[' ? "tcp6://" : "tcp4://") + rest;
}

}  // namespace peer_addresses
