// What the page's server answers to a request: GET or HEAD of one of four paths, with
// the token when one is asked. Nothing on them changes anything.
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

struct SWebRequest {
    boost::beast::http::verb method;
    std::string_view target;
    std::string_view host;  // the Host header
    std::string_view authorization;
};

// Without a token, only a request for an address or localhost is answered: a web site
// whose name an attacker points at 127.0.0.1 (DNS rebinding) cannot read the page
// through a browser, since its requests name that site.
SWebRoute routeWebRequest(const SWebRequest& request, const std::string& token);

}  // namespace vantrel
