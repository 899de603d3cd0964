/*
 * Checks an id in two passes: first its shape, gathering the characters between the dashes, then
 * the check characters. The order matters, since luhnBase32 needs a base32 value for every
 * character.
 */
#include "syncthing/DeviceId.h"

namespace {

int base32Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

// Syncthing's Luhn mod 32 check character of `chars`.
char luhnBase32(const std::string& chars) {
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    const int n = 32;
    int factor = 1;
    int sum = 0;
    for (const char c : chars) {
        const int product = factor * base32Value(c);
        // Adds the base-32 digits of the product: value 31 at factor 2 is 62, which adds 1 + 30.
        sum += product / n + product % n;
        factor = factor == 1 ? 2 : 1;
    }
    // The outer % turns 32 into 0, so a sum divisible by 32 gives 'A'.
    return alphabet[(n - sum % n) % n];
}

}  // namespace

// Syncthing refuses a device list holding any other text, so such an id must never
// reach it.
bool isSyncthingDeviceId(const std::string& id) {
    const size_t groups = 8;
    const size_t groupLength = 7;
    const size_t checkedLength = 13;
    // 8 * 8 - 1 = 63, as no dash follows the last group.
    if (id.size() != groups * (groupLength + 1) - 1) return false;
    std::string chars;
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dashPosition = i % (groupLength + 1) == groupLength;
        if (dashPosition != (id[i] == '-')) return false;
        if (dashPosition) continue;
        if (base32Value(id[i]) < 0) return false;
        chars += id[i];
    }
    // The 56 characters form four blocks of 14, starting at 0, 14, 28 and 42.
    for (size_t start = 0; start < chars.size(); start += checkedLength + 1) {
        if (luhnBase32(chars.substr(start, checkedLength)) != chars[start + checkedLength]) {
            return false;
        }
    }
    return true;
}
