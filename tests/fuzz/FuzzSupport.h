// Helpers shared by the fuzz targets.
#pragma once

#include <QByteArray>

namespace fuzz_support {

// Stops the run as a crash, so libFuzzer keeps the input, when an invariant breaks.
void check(bool holds, const char* invariant);

// Log records are still formatted and appended, but go nowhere: the targets run the
// readers' error paths millions of times.
void discardLogRecords();

// When bounded_xml::setContent takes `content`, the tree Qt's DOM parser built from it
// must stay within bounded_xml::kMaxDepth: the check and the parser agree.
void checkDomDepthBound(const QByteArray& content);

}  // namespace fuzz_support
