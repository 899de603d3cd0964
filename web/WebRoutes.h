// What the page's server answers to a request line: GET or HEAD of one of four paths,
// with the token when one is asked. Nothing on them changes anything.
#pragma once

#include <ostream>  // before Beast's headers, which use it without including it

#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

enum class EWebResource {
    Page,     // GET /: the plant on one page
    Plant,    // GET /api/plant: as vantrel-status --cluster --json
    Node,     // GET /api/node: as vantrel-status --json
    Metrics,  // GET /metrics: as vantrel-status --prometheus
};

struct SWebRoute {
    boost::beast::http::status status = boost::beast::http::status::ok;
    std::optional<EWebResource> resource;  // set when status is ok
    std::string why;                       // the answer's text otherwise
};

SWebRoute routeWebRequest(boost::beast::http::verb method, std::string_view target,
                          std::string_view authorization, const std::string& token);

}  // namespace vantrel
