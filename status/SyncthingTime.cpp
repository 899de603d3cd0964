/*
 * Reads the text in one pass from left to right: the helpers share a position that moves past
 * whatever each has accepted, so they must run in the order of the text. The first required part
 * that does not fit ends the parse with nothing. Date and time are first converted as if they were
 * UTC, then the zone offset is taken off and the milliseconds are added.
 */
#include "status/SyncthingTime.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace {

// Reads `count` digits at `pos` into `value`; false when there are fewer.
bool readDigits(const std::string& text, size_t& pos, int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i, ++pos) {
        if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos])))
            return false;
        value = value * 10 + (text[pos] - '0');
    }
    return true;
}

bool expect(const std::string& text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// ".123456789": the milliseconds; further digits are cut off.
int readFractionMs(const std::string& text, size_t& pos) {
    if (pos >= text.size() || text[pos] != '.') return 0;
    int ms = 0;
    int scale = 100;
    for (++pos; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
        ms += (text[pos] - '0') * scale;
        // From the fourth digit on the scale is 0, so later digits are passed over without effect:
        // ".1239" gives 100 + 20 + 3 = 123.
        scale /= 10;
    }
    return ms;
}

// "Z" or "+hh:mm" / "-hh:mm" ending the text: the offset from UTC in seconds.
std::optional<int64_t> readZoneOffsetS(const std::string& text, size_t pos) {
    // Z counts only as the last character; text that ends without a zone yields nothing.
    if (pos + 1 == text.size() && text[pos] == 'Z') return 0;
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
    const int sign = text[pos++] == '-' ? -1 : 1;
    int hours = 0, minutes = 0;
    if (!readDigits(text, pos, 2, hours) || !expect(text, pos, ':') ||
        !readDigits(text, pos, 2, minutes) || pos != text.size()) {
        return std::nullopt;
    }
    return sign * (hours * 3600 + minutes * 60);
}

}  // namespace

std::optional<int64_t> parseSyncthingTimeMs(const std::string& text) {
    std::tm fields{};
    size_t pos = 0;
    if (!readDigits(text, pos, 4, fields.tm_year) || !expect(text, pos, '-') ||
        !readDigits(text, pos, 2, fields.tm_mon) || !expect(text, pos, '-') ||
        !readDigits(text, pos, 2, fields.tm_mday) || !expect(text, pos, 'T') ||
        !readDigits(text, pos, 2, fields.tm_hour) || !expect(text, pos, ':') ||
        !readDigits(text, pos, 2, fields.tm_min) || !expect(text, pos, ':') ||
        !readDigits(text, pos, 2, fields.tm_sec)) {
        return std::nullopt;
    }
    const int fractionMs = readFractionMs(text, pos);
    const std::optional<int64_t> offsetS = readZoneOffsetS(text, pos);
    if (!offsetS) return std::nullopt;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    // timegm reads the fields as UTC whatever the local zone is. 09:40:00+01:00 is taken as
    // 09:40:00 UTC less 3600 s, which is 08:40:00.
    const int64_t utcS = static_cast<int64_t>(::timegm(&fields)) - *offsetS;
    return utcS * 1000 + fractionMs;
}
