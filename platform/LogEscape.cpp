#include "platform/Logging.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace qor_public {
namespace {

// Appends `c`, written as \n, \r, \t or \xNN when it is a control character (C0,
// DEL). Bytes from 0x80 up, the parts of UTF-8 text, are kept.
void appendVisible(char c, std::string& out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
        out += c;
    } else if (c == '\n') {
        out += "\\n";
    } else if (c == '\r') {
        out += "\\r";
    } else if (c == '\t') {
        out += "\\t";
    } else {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        out += hex;
    }
}

std::string printfToString(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return format;  // a broken format is shown, not lost
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace

std::string escapeForLog(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '\\') {
            escaped += "\\\\";
        } else {
            appendVisible(c, escaped);
        }
    }
    return escaped;
}

std::string formatLogRecord(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string message = printfToString(format, args);
    va_end(args);
    std::string visible;
    visible.reserve(message.size());
    for (const char c : message) appendVisible(c, visible);
    return visible;
}

}  // namespace qor_public
