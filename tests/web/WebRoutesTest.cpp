#include "web/WebRoutes.h"
#include "web/WebToken.h"

#include <gtest/gtest.h>

namespace {

namespace http = boost::beast::http;
using vantrel::EWebResource;

const std::string kToken = "0123456789abcdef0123";

struct RouteCase {
    http::verb method;
    const char* target;
    const char* authorization;
    std::string token;
    http::status status;
    std::optional<EWebResource> resource;
    const char* host = "127.0.0.1:8385";
};

TEST(WebRoutesTest, AnswersGetAndHeadOfFourPathsWithTheTokenAsked) {
    const RouteCase cases[] = {
        {http::verb::get, "/", "", "", http::status::ok, EWebResource::Page},
        {http::verb::head, "/", "", "", http::status::ok, EWebResource::Page},
        {http::verb::get, "/api/plant", "", "", http::status::ok, EWebResource::Plant},
        {http::verb::get, "/api/node", "", "", http::status::ok, EWebResource::Node},
        {http::verb::get, "/metrics", "", "", http::status::ok, EWebResource::Metrics},
        {http::verb::get, "/api/plant?x=1", "", "", http::status::ok, EWebResource::Plant},
        // Nothing changes anything.
        {http::verb::post, "/", "", "", http::status::method_not_allowed, std::nullopt},
        {http::verb::put, "/api/node", "", "", http::status::method_not_allowed, std::nullopt},
        {http::verb::delete_, "/api/node", "", "", http::status::method_not_allowed, std::nullopt},
        {http::verb::options, "/", "", "", http::status::method_not_allowed, std::nullopt},
        // Nothing outside the four paths, however it is spelt.
        {http::verb::get, "/index.html", "", "", http::status::not_found, std::nullopt},
        {http::verb::get, "/api", "", "", http::status::not_found, std::nullopt},
        {http::verb::get, "/api/plant/", "", "", http::status::not_found, std::nullopt},
        {http::verb::get, "/../etc/passwd", "", "", http::status::not_found, std::nullopt},
        {http::verb::get, "/api/../metrics", "", "", http::status::not_found, std::nullopt},
        {http::verb::get, "/%61pi/plant", "", "", http::status::not_found, std::nullopt},
        {http::verb::get, "http://evil/api/plant", "", "", http::status::not_found, std::nullopt},
        {http::verb::get, "", "", "", http::status::not_found, std::nullopt},
        // The token, when one is asked: a header or the query, nothing else.
        {http::verb::get, "/", "", kToken, http::status::unauthorized, std::nullopt},
        {http::verb::get, "/api/node", "Bearer 0123456789abcdef0123", kToken, http::status::ok,
         EWebResource::Node},
        {http::verb::get, "/?token=0123456789abcdef0123", "", kToken, http::status::ok,
         EWebResource::Page},
        {http::verb::get, "/metrics?a=b&token=0123456789abcdef0123", "", kToken,
         http::status::ok, EWebResource::Metrics},
        {http::verb::get, "/", "Bearer 0123456789abcdef012", kToken, http::status::unauthorized,
         std::nullopt},
        {http::verb::get, "/", "Bearer 0123456789abcdef01234", kToken,
         http::status::unauthorized, std::nullopt},
        {http::verb::get, "/", "bearer 0123456789abcdef0123", kToken,
         http::status::unauthorized, std::nullopt},
        {http::verb::get, "/", "Basic 0123456789abcdef0123", kToken, http::status::unauthorized,
         std::nullopt},
        {http::verb::get, "/", "0123456789abcdef0123", kToken, http::status::unauthorized,
         std::nullopt},
        {http::verb::get, "/?token=", "", kToken, http::status::unauthorized, std::nullopt},
        {http::verb::get, "/?xtoken=0123456789abcdef0123", "", kToken,
         http::status::unauthorized, std::nullopt},
        {http::verb::get, "/?token=0123456789abcdef0123x", "", kToken,
         http::status::unauthorized, std::nullopt},
        {http::verb::get, "/x?token=0123456789abcdef0123", "", kToken, http::status::not_found,
         std::nullopt},
        // Without a token, only requests for an address or localhost: no site whose name
        // points at this node (DNS rebinding) reads it through a browser.
        {http::verb::get, "/api/node", "", "", http::status::ok, EWebResource::Node, "localhost"},
        {http::verb::get, "/api/node", "", "", http::status::ok, EWebResource::Node,
         "LocalHost:8385"},
        {http::verb::get, "/api/node", "", "", http::status::ok, EWebResource::Node, "[::1]:8385"},
        {http::verb::get, "/api/node", "", "", http::status::ok, EWebResource::Node,
         "10.99.0.1"},
        {http::verb::get, "/api/node", "", "", http::status::ok, EWebResource::Node, ""},
        {http::verb::get, "/api/node", "", "", http::status::forbidden, std::nullopt,
         "evil.example:8385"},
        {http::verb::get, "/api/node", "", "", http::status::forbidden, std::nullopt,
         "127.0.0.1.evil.example"},
        {http::verb::get, "/api/node", "", "", http::status::forbidden, std::nullopt,
         "localhost.evil.example"},
        {http::verb::get, "/api/node", "", "", http::status::forbidden, std::nullopt, "[evil]"},
        // With a token, any name: the token keeps the others out.
        {http::verb::get, "/api/node", "Bearer 0123456789abcdef0123", kToken, http::status::ok,
         EWebResource::Node, "hmi1.plant:8385"},
        // A wrong method is refused before the token is looked at, a wrong path after it.
        {http::verb::post, "/", "", kToken, http::status::method_not_allowed, std::nullopt},
        {http::verb::get, "/x", "", kToken, http::status::unauthorized, std::nullopt},
    };
    for (const RouteCase& c : cases) {
        const vantrel::SWebRoute route =
            vantrel::routeWebRequest({c.method, c.target, c.host, c.authorization}, c.token);
        EXPECT_EQ(route.status, c.status)
            << http::to_string(c.method) << " " << c.target << " for " << c.host;
        EXPECT_EQ(route.resource, c.resource)
            << http::to_string(c.method) << " " << c.target << " for " << c.host;
    }
}

TEST(WebTokenTest, ComparesWholeTexts) {
    EXPECT_TRUE(vantrel::sameInConstantTime("", ""));
    EXPECT_TRUE(vantrel::sameInConstantTime("abc", "abc"));
    EXPECT_FALSE(vantrel::sameInConstantTime("abc", "abd"));
    EXPECT_FALSE(vantrel::sameInConstantTime("abc", "ab"));
    EXPECT_FALSE(vantrel::sameInConstantTime("ab", "abc"));
    EXPECT_FALSE(vantrel::sameInConstantTime("", "a"));
    EXPECT_FALSE(vantrel::sameInConstantTime(std::string_view("a\0b", 3), "a"));
}

}  // namespace
