/*
 * Writes an announcement as the JSON text of the broadcast and reads such text back. Reading
 * treats the text as foreign: it is bounded and parsed first, then the device id decides whether
 * the whole message counts. The remaining fields are filtered piece by piece, so damage in one of
 * them costs that piece and not the peer. Nothing is kept between calls.
 */
#include "syncthing/peers/PeerAnnouncement.h"

#include "syncthing/peers/DeviceId.h"
#include "syncthing/peers/PeerAddresses.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void writeString(JsonWriter& writer, const std::string& text) {
    // The size goes along, so a NUL inside the text is written as an escape and does not end the
    // string.
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Length of the UTF-8 sequence starting at `text`, 0 when it is not a valid one.
std::size_t utf8SequenceLength(const unsigned char* text, std::size_t available) {
    const unsigned char lead = text[0];
    std::size_t length = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    // Lead bytes 0x80-0xC1 and 0xF5-0xFF leave the length at 0. The test against `available` must
    // precede the loop, which would otherwise read past the end of a text cut inside a character.
    if (length == 0 || length > available) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
    }
    // The second byte settles what the lead byte leaves open: E0 80 is an overlong form, ED A0
    // begins the surrogate U+D800, and F4 90 lies beyond U+10FFFF.
    const bool overlongOrSurrogate =
        (lead == 0xE0 && text[1] < 0xA0) || (lead == 0xED && text[1] >= 0xA0) ||
        (lead == 0xF0 && text[1] < 0x90) || (lead == 0xF4 && text[1] >= 0x90);
    return overlongOrSurrogate ? 0 : length;
}

bool isControl(const unsigned char* sequence, std::size_t length) {
    if (length == 1) return sequence[0] < 0x20 || sequence[0] == 0x7F;
    return length == 2 && sequence[0] == 0xC2 && sequence[1] < 0xA0;  // U+0080-U+009F
}

// Valid UTF-8 without control characters, cut at a character boundary.
std::string printableText(const char* text, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::string name;
    for (std::size_t i = 0; i < size;) {
        const std::size_t length = utf8SequenceLength(bytes + i, size - i);
        if (length == 0) {
            // Only one byte is skipped, so reading resumes at the next valid character: 41 FF 42
            // gives "AB".
            ++i;
            continue;
        }
        if (!isControl(bytes + i, length)) {
            // Stops at the first character that does not fit, even if a shorter one follows: with
            // 63 bytes kept, a two-byte character would make 65, over the limit of 64, and ends
            // the name.
            if (name.size() + length > kMaxPeerNameBytes) break;
            name.append(text + i, length);
        }
        i += length;
    }
    return name;
}

std::vector<std::string> readAddresses(const rapidjson::Value& object) {
    std::vector<std::string> addresses;
    const auto member = object.FindMember("ADDRESSES");
    if (member == object.MemberEnd() || !member->value.IsArray()) return addresses;
    for (const rapidjson::Value& entry : member->value.GetArray()) {
        if (!entry.IsString()) continue;
        // Every entry goes into the same list, so the check for duplicates and the limit span the
        // whole array.
        peer_addresses::acceptPeerAddress(addresses, entry.GetString(), entry.GetStringLength());
    }
    return addresses;
}

std::string readPrintable(const rapidjson::Value& object, const char* key) {
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsString()) return std::string();
    return printableText(member->value.GetString(), member->value.GetStringLength());
}

}  // namespace

std::string buildPeerAnnouncement(const SPeerAnnouncement& announcement) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    writer.Key("DEVICE_ID");
    writeString(writer, announcement.deviceId);
    if (!announcement.addresses.empty()) {
        writer.Key("ADDRESSES");
        writer.StartArray();
        for (const std::string& address : announcement.addresses) writeString(writer, address);
        writer.EndArray();
    }
    writer.Key("NODE");
    writeString(writer, announcement.nodeName);
    if (!announcement.started.empty()) {
        writer.Key("STARTED");
        writeString(writer, announcement.started);
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The iterative parser keeps the stack flat whatever the nesting of the text.
bool parsePeerAnnouncement(const unsigned char* data, std::size_t size,
                           SPeerAnnouncement& announcement) {
    const char* text = reinterpret_cast<const char*>(data);
    // Without a NUL the search ends at `size`. The limit below applies to this length, so bytes
    // after the NUL do not count towards it.
    const std::size_t length = std::find(text, text + size, '\0') - text;
    if (length > kMaxAnnouncementBytes) return false;
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(text, length);
    if (document.HasParseError() || !document.IsObject()) return false;
    const auto id = document.FindMember("DEVICE_ID");  // the first of duplicate keys
    if (id == document.MemberEnd() || !id->value.IsString()) return false;
    // Written before it is checked: after a return of false the caller's announcement may hold a
    // refused id beside its old other fields, and must not be used.
    announcement.deviceId = id->value.GetString();  // ends at an escaped NUL, if any
    if (!isSyncthingDeviceId(announcement.deviceId)) return false;
    announcement.addresses = readAddresses(document);
    announcement.nodeName = readPrintable(document, "NODE");
    announcement.started = readPrintable(document, "STARTED");
    return true;
}
