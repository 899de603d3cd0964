// The plant on one page: HTML with its style and script inline, nothing fetched from
// elsewhere, so it works on a plant without the internet. The script asks /api/plant
// and /api/node every 2 s and redraws in place.
#pragma once

#include <string>

namespace vantrel {

const std::string& plantPageHtml();

}  // namespace vantrel
