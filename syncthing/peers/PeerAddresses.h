// The addresses of Syncthing's TCP listener that a node announces to its peers, and
// the check of the addresses a peer announces before they reach Syncthing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct CSystemStatusDTO;

namespace peer_addresses {

// The most addresses kept of one peer's announcement.
constexpr std::size_t kMaxPeerAddresses = 8;

// "tcp://<ip>:<port>" for every address of `nodeAddresses`, in order, that is an IP
// literal and neither loopback nor unspecified; IPv6 in brackets. Empty for port 0.
std::vector<std::string> listenerUrls(const std::vector<std::string>& nodeAddresses,
                                      unsigned short port);

// Adds `url` to `accepted` in its canonical form when it is "tcp://", an IPv4 literal
// or a bracketed IPv6 literal (never a name: nothing is looked up), neither loopback
// nor unspecified, and a port 1-65535, unless it is there already or the list holds
// kMaxPeerAddresses. Anything else is ignored without a word.
void acceptPeerAddress(std::vector<std::string>& accepted, const char* url, std::size_t length);

// A canonical "tcp://" address of acceptPeerAddress with the scheme that names its
// family, "tcp4://" or "tcp6://": Syncthing dials it the same, but as another address.
std::string withFamilyScheme(const std::string& url);

// The TCP port Syncthing listens on, as its system status reports it; 0 while unknown.
unsigned short tcpListenPort(const CSystemStatusDTO& status);

}  // namespace peer_addresses
