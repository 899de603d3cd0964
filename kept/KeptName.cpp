#include "kept/KeptName.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace {

const std::string kTagShape = "dddddddd-dddddd-ddd";  // 20270103-195716-123
const std::string kSyncthingTagShape = "dddddddd-dddddd";
const std::string kTimeShape = "dddd-dd-ddTdd:dd:dd.dddZ";

// The extension a tag goes before: from the last dot on, none for a name that only
// begins with one (".bashrc").
std::size_t extensionStart(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name.size() : dot;
}

// `text` from `at` on has `shape`, in which 'd' stands for any digit.
bool hasShape(const std::string& text, std::size_t at, const std::string& shape) {
    if (text.size() < at + shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[at + i];
        const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (shape[i] == 'd' ? !digit : c != shape[i]) return false;
    }
    return true;
}

int numberAt(const std::string& text, std::size_t at, std::size_t count) {
    return std::stoi(text.substr(at, count));
}

// A broken-down time, UTC or local, to milliseconds; nothing for a date or time out of
// range.
std::optional<std::int64_t> toMs(int year, int month, int day, int hour, int minute, int second,
                                 int ms, bool utc) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59 || ms > 999) {
        return std::nullopt;
    }
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    const std::time_t seconds = utc ? timegm(&parts) : std::mktime(&parts);
    // Both normalise 31 April into 1 May: such a date is no date.
    if (parts.tm_mday != day || parts.tm_mon != month - 1) return std::nullopt;
    return static_cast<std::int64_t>(seconds) * 1000 + ms;
}

std::tm utcParts(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

int millis(std::int64_t ms) { return static_cast<int>(((ms % 1000) + 1000) % 1000); }

struct STag {
    std::size_t length = 0;
    std::int64_t ms = 0;
};

// The tag at `at`: this versioning's, in UTC to the millisecond, or Syncthing's own, in
// local time to the second.
std::optional<STag> parseTag(const std::string& text, std::size_t at) {
    const bool ours = hasShape(text, at, kTagShape);
    if (!ours && !hasShape(text, at, kSyncthingTagShape)) return std::nullopt;
    const auto number = [&](std::size_t from, std::size_t count) {
        return numberAt(text, at + from, count);
    };
    const std::optional<std::int64_t> ms =
        toMs(number(0, 4), number(4, 2), number(6, 2), number(9, 2), number(11, 2),
             number(13, 2), ours ? number(16, 3) : 0, ours);
    if (!ms) return std::nullopt;
    return STag{ours ? kTagShape.size() : kSyncthingTagShape.size(), *ms};
}

}  // namespace

std::string keptFileName(const std::string& name, std::int64_t keptAtMs) {
    const std::tm t = utcParts(keptAtMs);
    char tag[96];
    std::snprintf(tag, sizeof tag, "~%04d%02d%02d-%02d%02d%02d-%03d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millis(keptAtMs));
    const std::size_t ext = extensionStart(name);
    return name.substr(0, ext) + tag + name.substr(ext);
}

std::optional<SKeptName> parseKeptFileName(const std::string& keptName) {
    // The tag ends the name or comes before an extension, which holds no further dot.
    for (std::size_t tilde = keptName.rfind('~'); tilde != std::string::npos && tilde > 0;
         tilde = keptName.rfind('~', tilde - 1)) {
        const std::optional<STag> tag = parseTag(keptName, tilde + 1);
        if (!tag) continue;
        const std::string rest = keptName.substr(tilde + 1 + tag->length);
        if (!rest.empty() && (rest.front() != '.' || rest.find('.', 1) != std::string::npos))
            continue;
        return SKeptName{keptName.substr(0, tilde) + rest, tag->ms};
    }
    return std::nullopt;
}

std::string formatKeptTime(std::int64_t keptAtMs) {
    const std::tm t = utcParts(keptAtMs);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millis(keptAtMs));
    return text;
}

std::optional<std::int64_t> parseKeptTime(const std::string& text) {
    if (text.size() != kTimeShape.size() || !hasShape(text, 0, kTimeShape)) return std::nullopt;
    const auto number = [&](std::size_t from, std::size_t count) {
        return numberAt(text, from, count);
    };
    return toMs(number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2),
                number(17, 2), number(20, 3), true);
}
