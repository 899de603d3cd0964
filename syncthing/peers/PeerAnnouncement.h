// The device-id broadcast:
//   {"DEVICE_ID":"<id>","ADDRESSES":["tcp://...",...],"NODE":"<name>","STARTED":"<time>"}.
// DEVICE_ID comes first and is all a receiver must understand; ADDRESSES is left out
// while there is nothing to announce, STARTED (the start time of the sender's Syncthing,
// which tells its peers that it came back with none of them configured) while it is
// not known.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct SPeerAnnouncement {
    std::string deviceId;
    std::vector<std::string> addresses;  // validated, canonical, at most eight
    std::string nodeName;                // printable, at most kMaxPeerNameBytes
    std::string started;                 // printable, at most kMaxPeerNameBytes; "" if none
};

// A valid broadcast with eight IPv6 addresses and a long node name stays under 1 KiB.
// The bound leaves room for a peer whose ADDRESSES is long junk (its id still counts),
// costs well under a millisecond to parse, and refuses unparsed anything bigger.
constexpr std::size_t kMaxAnnouncementBytes = 64 * 1024;
constexpr std::size_t kMaxPeerNameBytes = 64;

std::string buildPeerAnnouncement(const SPeerAnnouncement& announcement);

// False for anything that is not one JSON object of at most kMaxAnnouncementBytes
// (up to the first NUL byte) with a string "DEVICE_ID" holding a Syncthing device id.
// A malformed ADDRESSES, NODE or STARTED never spoils a valid DEVICE_ID: it reads as
// none.
bool parsePeerAnnouncement(const unsigned char* data, std::size_t size,
                           SPeerAnnouncement& announcement);
