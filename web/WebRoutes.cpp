#include "web/WebRoutes.h"

#include "web/WebToken.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <boost/algorithm/string/predicate.hpp>
#include <map>

namespace vantrel {
namespace {

namespace http = boost::beast::http;

const std::map<std::string_view, EWebResource> kResources{
    {"/", EWebResource::Page},
    {"/api/plant", EWebResource::Plant},
    {"/api/node", EWebResource::Node},
    {"/metrics", EWebResource::Metrics},
};

SWebRoute refused(http::status status, std::string why) { return {status, std::nullopt, why}; }

// "127.0.0.1:8385", "[::1]", "localhost", ...: the host without its port.
std::string hostName(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        return std::string(host.substr(1, close == std::string_view::npos ? close : close - 1));
    }
    return std::string(host.substr(0, host.find(':')));
}

bool namesAnAddress(std::string_view host) {
    const std::string name = hostName(host);
    in6_addr address{};
    return host.empty() || boost::iequals(name, "localhost") ||
           ::inet_pton(AF_INET, name.c_str(), &address) == 1 ||
           ::inet_pton(AF_INET6, name.c_str(), &address) == 1;
}

}  // namespace

SWebRoute routeWebRequest(const SWebRequest& request, const std::string& token) {
    if (request.method != http::verb::get && request.method != http::verb::head) {
        return refused(http::status::method_not_allowed, "this page is read-only: GET or HEAD\n");
    }
    if (token.empty() && !namesAnAddress(request.host)) {
        return refused(http::status::forbidden,
                       "without a token the page answers only to an address or localhost\n");
    }
    if (!tokenAccepted(token, request.authorization, request.target)) {
        return refused(http::status::unauthorized,
                       "a token is asked: Authorization: Bearer <token>, or ?token=<token>\n");
    }
    const auto found = kResources.find(request.target.substr(0, request.target.find('?')));
    if (found == kResources.end()) {
        return refused(http::status::not_found, "not found: /, /api/plant, /api/node, /metrics\n");
    }
    return {http::status::ok, found->second, ""};
}

}  // namespace vantrel
