/*
 * Converts between certificates and device ids and checks ids received as text. Both directions
 * share the alphabet and the check character function: validation strips the dashes and recomputes
 * each check character, while derivation hashes the certificate, encodes the hash, inserts the
 * check characters and then the dashes. The lengths go from 52 characters to 56 with checks and 63
 * with dashes.
 */
#include "syncthing/peers/DeviceId.h"

#include "syncthing/peers/Pem.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace {

const char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const size_t kGroupLength = 7;
const size_t kCheckedLength = 13;

int base32Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

// Syncthing's Luhn mod 32 check character of `chars`.
char luhnBase32(const std::string& chars) {
    const int n = 32;
    int factor = 1;
    int sum = 0;
    for (const char c : chars) {
        const int product = factor * base32Value(c);
        // Adds the two base 32 digits of the product: 2 * 31 = 62 gives 1 + 30 = 31.
        sum += product / n + product % n;
        factor = factor == 1 ? 2 : 1;
    }
    // The outer remainder turns 32 into 0 when the sum is a multiple of 32, keeping the index
    // inside the alphabet.
    return kBase32Alphabet[(n - sum % n) % n];
}

}  // namespace

// Syncthing refuses a device list holding any other text, so such an id must never
// reach it.
bool isSyncthingDeviceId(const std::string& id) {
    const size_t groups = 8;
    if (id.size() != groups * (kGroupLength + 1) - 1) return false;
    std::string chars;
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dashPosition = i % (kGroupLength + 1) == kGroupLength;
        if (dashPosition != (id[i] == '-')) return false;
        if (dashPosition) continue;
        // Must come before the check characters are computed, since luhnBase32 does not test for
        // the -1 of a foreign character.
        if (base32Value(id[i]) < 0) return false;
        chars += id[i];
    }
    for (size_t start = 0; start < chars.size(); start += kCheckedLength + 1) {
        if (luhnBase32(chars.substr(start, kCheckedLength)) != chars[start + kCheckedLength]) {
            return false;
        }
    }
    return true;
}

namespace {

// RFC 4648 base32 without padding: 32 bytes give 52 characters.
std::string base32(const QByteArray& bytes) {
    std::string text;
    unsigned buffer = 0;
    int bits = 0;
    for (const char byte : bytes) {
        // Old bits may shift out at the top: at most 4 are pending before a byte is added, so only
        // the low 12 are ever read.
        buffer = (buffer << 8) | static_cast<unsigned char>(byte);
        bits += 8;
        while (bits >= 5) {
            text += kBase32Alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    // A 32-byte hash leaves 256 - 51 * 5 = 1 bit, which is moved to the top of the last character.
    if (bits > 0) text += kBase32Alphabet[(buffer << (5 - bits)) & 31];
    return text;
}

}  // namespace

std::string deviceIdOfCertificate(const QByteArray& pem) {
    const QByteArray der = decodePemBlock(pem, "CERTIFICATE");
    if (der.isEmpty()) return std::string();
    const std::string chars = base32(QCryptographicHash::hash(der, QCryptographicHash::Sha256));
    std::string checked;
    for (size_t start = 0; start < chars.size(); start += kCheckedLength) {
        const std::string block = chars.substr(start, kCheckedLength);
        checked += block + luhnBase32(block);
    }
    std::string id;
    for (size_t start = 0; start < checked.size(); start += kGroupLength) {
        id += (id.empty() ? "" : "-") + checked.substr(start, kGroupLength);
    }
    return id;
}
