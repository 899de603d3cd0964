#include "platform/RandomText.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace qor_public {

std::string randomText(std::size_t length, const std::string& alphabet) {
    if (alphabet.empty() || alphabet.size() > 256) throw std::invalid_argument("bad alphabet");
    // Bytes at or above the largest multiple of the alphabet's size are drawn again,
    // so that every character is equally likely.
    const unsigned limit = 256 - 256 % alphabet.size();
    std::string text;
    while (text.size() < length) {
        unsigned char byte = 0;
        const ssize_t got = ::getrandom(&byte, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) throw std::runtime_error("the system's random source failed");
        if (byte < limit) text += alphabet[byte % alphabet.size()];
    }
    return text;
}

}  // namespace qor_public
