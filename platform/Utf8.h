// Text from outside (file names, keyword values) made valid UTF-8 for records
// that must be well-formed, such as JSON lines.
#pragma once

#include <string>

namespace qor_public {

// `text` with every ill-formed part replaced by U+FFFD: one replacement for each
// maximal part that starts a sequence and breaks off, and one for each byte that
// starts none (Unicode's "maximal subpart" practice). Valid text, NUL included, is
// returned unchanged.
std::string toValidUtf8(const std::string& text);

}  // namespace qor_public
