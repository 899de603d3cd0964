// Secrets made on this node: text drawn from the system's random source.
#pragma once

#include <cstddef>
#include <string>

namespace qor_public {

// `length` characters, each drawn uniformly from `alphabet` (at most 256 characters)
// with getrandom(2). Throws std::runtime_error when the source fails.
std::string randomText(std::size_t length, const std::string& alphabet);

}  // namespace qor_public
