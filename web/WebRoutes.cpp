#include "web/WebRoutes.h"

#include "web/WebToken.h"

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

}  // namespace

SWebRoute routeWebRequest(http::verb method, std::string_view target,
                          std::string_view authorization, const std::string& token) {
    if (method != http::verb::get && method != http::verb::head) {
        return refused(http::status::method_not_allowed, "this page is read-only: GET or HEAD\n");
    }
    if (!tokenAccepted(token, authorization, target)) {
        return refused(http::status::unauthorized,
                       "a token is asked: Authorization: Bearer <token>, or ?token=<token>\n");
    }
    const auto found = kResources.find(target.substr(0, target.find('?')));
    if (found == kResources.end()) {
        return refused(http::status::not_found, "not found: /, /api/plant, /api/node, /metrics\n");
    }
    return {http::status::ok, found->second, ""};
}

}  // namespace vantrel
