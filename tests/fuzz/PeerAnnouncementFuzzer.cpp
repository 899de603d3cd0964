// parsePeerAnnouncement on arbitrary bus messages. What it accepts must be a valid
// announcement (a Syncthing device id, at most eight distinct canonical addresses, a
// printable UTF-8 name of at most kMaxPeerNameBytes) that reads back the same once
// this node announces it again.
#include "FuzzSupport.h"
#include "syncthing/peers/DeviceId.h"
#include "syncthing/peers/PeerAddresses.h"
#include "syncthing/peers/PeerAnnouncement.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using fuzz_support::check;

namespace {

bool isCanonicalAddress(const std::string& url) {
    std::vector<std::string> again;
    peer_addresses::acceptPeerAddress(again, url.data(), url.size());
    return again == std::vector<std::string>{url};
}

bool hasRepeats(std::vector<std::string> addresses) {
    std::sort(addresses.begin(), addresses.end());
    return std::adjacent_find(addresses.begin(), addresses.end()) != addresses.end();
}

// Qt's decoder, not the parser's own: invalid UTF-8 decodes to U+FFFD and encodes back
// differently. Qt drops a byte-order mark at the start, so the name is decoded behind
// a letter that keeps a leading U+FEFF (a valid, harmless character) in place.
bool isPrintableUtf8(const std::string& name) {
    const std::string shielded = "x" + name;
    const QString decoded = QString::fromUtf8(shielded.data(), static_cast<int>(shielded.size()));
    if (decoded.toUtf8().toStdString() != shielded) return false;
    return std::none_of(decoded.begin(), decoded.end(),
                        [](QChar c) { return c.category() == QChar::Other_Control; });
}

void checkAccepted(const SPeerAnnouncement& accepted) {
    check(isSyncthingDeviceId(accepted.deviceId), "the device id has Syncthing's form");
    check(accepted.addresses.size() <= peer_addresses::kMaxPeerAddresses, "at most 8 addresses");
    check(std::all_of(accepted.addresses.begin(), accepted.addresses.end(), isCanonicalAddress),
          "every address is canonical");
    check(!hasRepeats(accepted.addresses), "no address twice");
    check(accepted.nodeName.size() <= kMaxPeerNameBytes, "the name fits kMaxPeerNameBytes");
    check(isPrintableUtf8(accepted.nodeName), "the name is printable UTF-8");
    check(accepted.started.size() <= kMaxPeerNameBytes, "the start fits kMaxPeerNameBytes");
    check(isPrintableUtf8(accepted.started), "the start is printable UTF-8");
}

void checkRoundTrip(const SPeerAnnouncement& accepted) {
    const std::string again = buildPeerAnnouncement(accepted);
    SPeerAnnouncement reread;
    check(parsePeerAnnouncement(reinterpret_cast<const unsigned char*>(again.data()), again.size(),
                                reread),
          "an announcement built from an accepted one is accepted");
    check(reread.deviceId == accepted.deviceId, "the device id reads back");
    check(reread.addresses == accepted.addresses, "the addresses read back in order");
    check(reread.nodeName == accepted.nodeName, "the name reads back");
    check(reread.started == accepted.started, "the start reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    SPeerAnnouncement accepted;
    if (!parsePeerAnnouncement(data, size, accepted)) return 0;
    checkAccepted(accepted);
    checkRoundTrip(accepted);
    return 0;
}
