#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "libzel/client/http_client.hpp"

namespace libzel {
namespace {

struct UrlCase {
    std::string text, scheme, host, port, path, user, password;
};

class ParseUrlAccepts : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlAccepts, Parts) {
    const UrlCase &c = GetParam();
    ParsedUrl url = ParseUrl(c.text);
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.path, c.path);
    EXPECT_EQ(url.user, c.user);
    EXPECT_EQ(url.password, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ParseUrlAccepts,
    ::testing::Values(UrlCase{"h", "https", "h", "443", "", "", ""},
                      UrlCase{"http://h", "http", "h", "80", "", "", ""},
                      UrlCase{"https://h:8443/a/b/", "https", "h", "8443", "/a/b", "", ""},
                      UrlCase{"u:p@h/x", "https", "h", "443", "/x", "u", "p"},
                      UrlCase{"http://u@h", "http", "u@h", "80", "", "", ""},
                      UrlCase{"http://a.b-c_d.example:1/", "http", "a.b-c_d.example", "1", "", "", ""}));

class ParseUrlRefuses : public ::testing::TestWithParam<std::string> {};

TEST_P(ParseUrlRefuses, WithTheWholeText) {
    try {
        ParseUrl(GetParam());
        FAIL() << GetParam();
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()), "Invalid URL: " + GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Urls, ParseUrlRefuses,
                         ::testing::Values("", "Https://h", "file://h", "http://h//", "http://h/?", "http://h/#",
                                           "http://:80", "http://h:65536", "http://h:00000", "http://u:@h:0",
                                           "http://h/a b:c"));

TEST(ParseUrl, LongUrlsDoNotRecurse) {
    std::string path = "/" + std::string(5'000'000, 'p');
    EXPECT_EQ(ParseUrl("http://h" + path + "/").path, path);
    std::string host(5'000'000, 'h');
    EXPECT_EQ(ParseUrl(host).host, host);
}

TEST(HttpClientConstruction, ProxyRules) {
    EXPECT_NO_THROW(HttpClient("http://h", std::string("proxy:3128")));
    EXPECT_THROW(HttpClient("http://h", std::string("https://proxy")), std::invalid_argument);
    EXPECT_THROW(HttpClient("http://h", std::string("http://proxy:70000")), std::invalid_argument);
    EXPECT_THROW(HttpClient("gopher://h", std::nullopt), std::invalid_argument);
    HttpClient moved = HttpClient("http://h:81/base", std::nullopt);
    EXPECT_EQ(moved.origin(), "http://h:81");
    EXPECT_EQ(moved.base_path(), "/base");
    moved.Stop();  // nothing in flight: harmless
}

TEST(HttpStatus, ReasonsAndServiceErrors) {
    EXPECT_EQ(detail::StatusReason(429), "Too Many Requests");
    EXPECT_EQ(detail::StatusReason(421), "");
    EXPECT_EQ(detail::FormatServiceErrorMessage(400, "Bad Request", R"({"error":"bad model"})"),
              "400: Bad Request, bad model");
    EXPECT_EQ(detail::FormatServiceErrorMessage(400, "Bad Request", "\v\f"), "400: Bad Request");
    EXPECT_EQ(detail::FormatServiceErrorMessage(500, "Internal Server Error", R"({"error":null})"),
              "500: Internal Server Error\n{\"error\":null}");
    EXPECT_EQ(HttpClient::HandleStatusError(429, "Too Many Requests", "x"), std::nullopt);
    EXPECT_THROW(HttpClient::HandleStatusError(404, "Not Found", "x"), std::runtime_error);
}

}  // namespace
}  // namespace libzel
