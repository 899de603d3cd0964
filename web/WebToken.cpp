/*
 * Decides whether a request carries the expected token: the Authorization header is tried first
 * and the query second, so a wrong header does not rule out a right query. Both go through the
 * same comparison.
 */
#include "web/WebToken.h"

#include <algorithm>
#include <cstddef>

namespace vantrel {
namespace {

const std::string_view kBearer = "Bearer ";
const std::string_view kTokenParameter = "token=";

// The value of token= in the target's query; empty when it has none.
std::string_view queryToken(std::string_view target) {
    // For /api/node?x=1&token=abc, x=1 is passed over and abc returned; the first token= wins,
    // taken as sent, without percent-decoding.
    const std::size_t query = target.find('?');
    if (query == std::string_view::npos) return {};
    std::string_view rest = target.substr(query + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view parameter = rest.substr(0, amp);
        if (parameter.substr(0, kTokenParameter.size()) == kTokenParameter) {
            return parameter.substr(kTokenParameter.size());
        }
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return {};
}

}  // namespace

bool sameInConstantTime(std::string_view a, std::string_view b) {
    // Unequal lengths are recorded here, so the zeros that pad the shorter text cannot make them
    // match: "ab" against "abc" starts at 1, and OR never clears a bit.
    unsigned char differs = a.size() == b.size() ? 0 : 1;
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        differs |= static_cast<unsigned char>(x ^ y);
    }
    return differs == 0;
}

bool tokenAccepted(const std::string& expected, std::string_view authorization,
                   std::string_view target) {
    if (expected.empty()) return true;
    if (authorization.substr(0, kBearer.size()) == kBearer &&
        sameInConstantTime(authorization.substr(kBearer.size()), expected)) {
        return true;
    }
    const std::string_view fromQuery = queryToken(target);
    return !fromQuery.empty() && sameInConstantTime(fromQuery, expected);
}

}  // namespace vantrel
