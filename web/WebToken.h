// The token a page outside the loopback asks of every request: sent as
// "Authorization: Bearer <token>" or as the query's token=<token>.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// True when `expected` is empty (no token asked) or the request carries it, in its
// Authorization header or in `target`'s query. The comparison takes the same time
// wherever the texts differ.
bool tokenAccepted(const std::string& expected, std::string_view authorization,
                   std::string_view target);

// The texts are equal, found in a time that depends on their lengths only.
bool sameInConstantTime(std::string_view a, std::string_view b);

}  // namespace vantrel
