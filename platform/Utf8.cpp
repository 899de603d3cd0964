#include "Utf8.h"

namespace qor_public {
namespace {

const char* const kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Bytes in a sequence that `lead` starts; 0 when it starts none.
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

struct SByteRange {
    unsigned char low;
    unsigned char high;
};

// The second byte's range shuts out overlong forms, surrogates and code points
// above U+10FFFF; every later byte is a plain continuation byte.
SByteRange secondByteRange(unsigned char lead) {
    switch (lead) {
        case 0xE0:
            return {0xA0, 0xBF};
        case 0xED:
            return {0x80, 0x9F};
        case 0xF0:
            return {0x90, 0xBF};
        case 0xF4:
            return {0x80, 0x8F};
        default:
            return {0x80, 0xBF};
    }
}

// The bytes from `at` that belong to one sequence, valid or broken off (at least
// one); `complete` tells which.
size_t scanSequence(const std::string& text, size_t at, bool& complete) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = sequenceLength(lead);
    complete = false;
    if (length == 0) return 1;
    SByteRange range = secondByteRange(lead);
    size_t taken = 1;
    while (taken < length && at + taken < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + taken]);
        if (next < range.low || next > range.high) break;
        range = {0x80, 0xBF};
        ++taken;
    }
    complete = taken == length;
    return taken;
}

}  // namespace

std::string toValidUtf8(const std::string& text) {
    std::string valid;
    valid.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        bool complete = false;
        const size_t taken = scanSequence(text, at, complete);
        if (complete) {
            valid.append(text, at, taken);
        } else {
            valid += kReplacement;
        }
        at += taken;
    }
    return valid;
}

}  // namespace qor_public
