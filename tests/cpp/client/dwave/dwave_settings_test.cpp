#include "libzel/client/dwave/dwave_settings.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "libzel/client/dwave/dwave_routing.hpp"
#include "libzel/client/record_format.hpp"

namespace libzel::testing {
namespace {

constexpr const char *kRouteToken = "BWDW1_0123456789abcdef0123456789abcdef";  // 38 characters

TEST(DWaveRouting, DigestIsSha256OfConstantThenToken) {
    EXPECT_EQ(detail::Sha256Hex("c", "ab"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(detail::Sha256Hex("", ""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

struct RouteCase {
    std::string token;
    std::string url;
    bool digested;
    std::string endpoint;
    // What the digest is taken of; the maker's token when empty.
    std::string digested_token = {};
};

class DWaveRoutingTable : public ::testing::TestWithParam<RouteCase> {};

TEST_P(DWaveRoutingTable, PicksTokenAndEndpoint) {
    const RouteCase &c = GetParam();
    const DWaveRoute route = RouteDWaveEndpoint(c.token, c.url, kDWaveTokenDigestKey);
    EXPECT_EQ(route.endpoint, c.endpoint);
    if (c.digested && c.digested_token.empty()) {
        EXPECT_EQ(route.token, "6a7834e07a605cbbe5b46c07f74b2810fc34b1313ca4ff4dadf90b04b01f5142");
    } else if (c.digested) {
        EXPECT_EQ(route.token, detail::Sha256Hex(c.digested_token, kDWaveTokenDigestKey));
    } else {
        EXPECT_EQ(route.token, c.token);
    }
}

const std::string kDefault(kDWaveDefaultUrl);
const std::string kProxy(kDWaveProxyUrl);
const std::string kRoute(kRouteToken);

INSTANTIATE_TEST_SUITE_P(
    Tokens, DWaveRoutingTable,
    ::testing::Values(RouteCase{kRoute, kDefault, true, kProxy},
                      RouteCase{"XWDW1_" + kRoute.substr(6), kDefault, false, kDefault},
                      RouteCase{"BWDW1" + kRoute.substr(6), kDefault, false, kDefault},
                      RouteCase{"", kDefault, false, kDefault},
                      RouteCase{"plain", "https://other.invalid/sapi/", false, "https://other.invalid/sapi/"}));

// Blanks that a copy brings around the token are no part of it, and the
// prefix is the maker's in any letter case.
INSTANTIATE_TEST_SUITE_P(
    PastedTokens, DWaveRoutingTable,
    ::testing::Values(RouteCase{kRoute + " ", kDefault, true, kProxy}, RouteCase{" " + kRoute, kDefault, true, kProxy},
                      RouteCase{"\t" + kRoute + "\r\n", kDefault, true, kProxy},
                      RouteCase{"\xc2\xa0" + kRoute + "\xc2\xa0", kDefault, true, kProxy},
                      RouteCase{"\xef\xbb\xbf" + kRoute, kDefault, true, kProxy},
                      RouteCase{kRoute + "\xe2\x80\x8b", kDefault, true, kProxy},
                      RouteCase{"\xe2\x80\x8b \xe3\x80\x80" + kRoute + "\xe2\x80\xaf\xe2\x81\xa0 ", kDefault, true,
                                kProxy},
                      RouteCase{"bwdw1_" + kRoute.substr(6), kDefault, true, kProxy},
                      RouteCase{" Bwdw1_" + kRoute.substr(6) + "\n", kDefault, true, kProxy}));

// Quotes around the token are trimmed as blanks are, and so is the scheme
// word of an authorisation header before it.
INSTANTIATE_TEST_SUITE_P(
    QuotedTokens, DWaveRoutingTable,
    ::testing::Values(RouteCase{"\"" + kRoute + "\"", kDefault, true, kProxy},
                      RouteCase{"'" + kRoute + "'", kDefault, true, kProxy},
                      RouteCase{"\xe2\x80\x9c" + kRoute + "\xe2\x80\x9d", kDefault, true, kProxy},
                      RouteCase{"\xe2\x80\x98" + kRoute + "\xe2\x80\x99", kDefault, true, kProxy},
                      RouteCase{" \"" + kRoute + "\" \n", kDefault, true, kProxy},
                      RouteCase{"'\"" + kRoute + "\"'", kDefault, true, kProxy},
                      RouteCase{"\"" + kRoute, kDefault, true, kProxy},
                      RouteCase{"Bearer " + kRoute, kDefault, true, kProxy},
                      RouteCase{"bearer\t\t" + kRoute, kDefault, true, kProxy},
                      RouteCase{" BEARER " + kRoute + " ", kDefault, true, kProxy},
                      RouteCase{"Bearer \"" + kRoute + "\"", kDefault, true, kProxy},
                      RouteCase{"\"Bearer " + kRoute + "\"", kDefault, true, kProxy},
                      RouteCase{"Bearer " + kRoute, "https://other.invalid/sapi/", true, "https://other.invalid/sapi/"},
                      // Other tokens go as they are, quotes and all.
                      RouteCase{"\"plain\"", kDefault, false, kDefault},
                      RouteCase{"Bearer plain", kDefault, false, kDefault},
                      RouteCase{"Bearer", kDefault, false, kDefault}));

// A token that holds the maker's prefix past its start would leave raw: it
// is refused when it is set, and routing refuses it too.
class DWaveRefusedToken : public ::testing::TestWithParam<std::string> {};

TEST_P(DWaveRefusedToken, IsNeverSetNorSent) {
    constexpr const char *kMessage = "token must hold BWDW1_ only at its start";
    DWaveClientSettings settings;
    settings.token = "kept";
    const auto &row = std::get<1>(SettingsTable<DWaveClientSettings>::rows);
    try {
        row.Set(settings, GetParam());
        ADD_FAILURE() << "set " << GetParam();
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), kMessage);
    }
    EXPECT_EQ(settings.token, "kept");
    EXPECT_EQ(settings.sampler_generation, 0u);
    try {
        RouteDWaveEndpoint(GetParam(), kDefault, kDWaveTokenDigestKey);
        ADD_FAILURE() << "routed " << GetParam();
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), kMessage);
    }
}

INSTANTIATE_TEST_SUITE_P(Tokens, DWaveRefusedToken,
                         ::testing::Values(" x" + kRoute, "x" + kRoute, "token=" + kRoute, "token: \"" + kRoute + "\"",
                                           "Authorization: Bearer " + kRoute, "Bearer" + kRoute,
                                           "Bearer Bearer " + kRoute, "\"" + kRoute + "\" " + kRoute,
                                           kRoute + kRoute, kRoute.substr(0, 10) + "bwdw1_", "DEV-0123bWdW1_4567",
                                           "plain BWDW1_"));

// Whatever its length, a token with the maker's prefix never leaves raw.
INSTANTIATE_TEST_SUITE_P(
    MalformedTokens, DWaveRoutingTable,
    ::testing::Values(RouteCase{kRoute.substr(0, 37), kDefault, true, kProxy, kRoute.substr(0, 37)},
                      RouteCase{kRoute + "x", kDefault, true, kProxy, kRoute + "x"},
                      RouteCase{kRoute + " x", kDefault, true, kProxy, kRoute + " x"},
                      RouteCase{"bwdw1_", kDefault, true, kProxy, "BWDW1_"},
                      RouteCase{"BWDW1_a b", "https://other.invalid/sapi/", true, "https://other.invalid/sapi/",
                                "BWDW1_a b"}));

// A maker's token is digested towards every url; D-Wave's own address, up to
// the letter case of scheme and host and a final '/', goes to the proxy.
INSTANTIATE_TEST_SUITE_P(
    Urls, DWaveRoutingTable,
    ::testing::Values(RouteCase{kRoute, "https://cloud.dwavesys.com/sapi", true, kProxy},
                      RouteCase{kRoute, "HTTPS://Cloud.DWaveSys.COM/sapi/", true, kProxy},
                      RouteCase{kRoute, "Https://CLOUD.DWAVESYS.COM/sapi", true, kProxy},
                      RouteCase{kRoute, "https://cloud.dwavesys.com/sapi/v2/", true,
                                "https://cloud.dwavesys.com/sapi/v2/"},
                      RouteCase{kRoute, "https://cloud.dwavesys.com/SAPI/", true, "https://cloud.dwavesys.com/SAPI/"},
                      RouteCase{kRoute, "https://cloud.dwavesys.com/sapi//", true,
                                "https://cloud.dwavesys.com/sapi//"},
                      RouteCase{kRoute, "https://na-west-1.cloud.dwavesys.com/sapi/v2/", true,
                                "https://na-west-1.cloud.dwavesys.com/sapi/v2/"},
                      RouteCase{kRoute, "http://cloud.dwavesys.com/sapi/", true, "http://cloud.dwavesys.com/sapi/"},
                      RouteCase{kRoute, "https://cloud.dwavesys.com:443/sapi/", true,
                                "https://cloud.dwavesys.com:443/sapi/"},
                      RouteCase{kRoute, "https://other.invalid/sapi/", true, "https://other.invalid/sapi/"},
                      RouteCase{kRoute, "x", true, "x"}));

TEST(DWaveRouting, DigestKeyIsASetting) {
    DWaveClientSettings settings;
    settings.token = kRoute;
    EXPECT_EQ(settings.token_digest_key, kDWaveTokenDigestKey);
    const std::string key(64, 'a');
    std::get<7>(SettingsTable<DWaveClientSettings>::rows).Set(settings, key);
    EXPECT_EQ(RouteDWaveEndpoint(settings).token, detail::Sha256Hex(kRoute, key));
}

TEST(DWaveSettings, DigestKeyMustBeLowercaseHex) {
    DWaveClientSettings settings;
    const auto &row = std::get<7>(SettingsTable<DWaveClientSettings>::rows);
    for (const std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                  std::string(63, 'a') + "g", std::string()}) {
        try {
            row.Set(settings, bad);
            FAIL() << bad;
        } catch (const std::invalid_argument &error) {
            EXPECT_STREQ(error.what(), "token_digest_key must be 64 lowercase hexadecimal digits");
        }
    }
    EXPECT_EQ(settings.token_digest_key, kDWaveTokenDigestKey);
}

TEST(DWaveSettings, WritesMakeTheSamplerStaleAndForgetTheSolver) {
    DWaveClientSettings settings;
    const auto &rows = SettingsTable<DWaveClientSettings>::rows;
    settings.solver_id = "chosen";
    std::get<2>(rows).Set(settings, "named");  // solver: the chosen one stays
    EXPECT_EQ(settings.sampler_generation, 1u);
    EXPECT_EQ(settings.solver_id_generation, 0u);
    EXPECT_EQ(settings.solver_id, "chosen");
    std::get<5>(rows).Set(settings, std::filesystem::path("request.txt"));  // a copy path drops nothing
    EXPECT_EQ(settings.sampler_generation, 1u);
    std::get<1>(rows).Set(settings, "token");
    EXPECT_EQ(settings.sampler_generation, 2u);
    EXPECT_EQ(settings.solver_id_generation, 1u);
    EXPECT_EQ(settings.solver_id, "");
    EXPECT_THROW(std::get<0>(rows).Set(settings, ""), std::invalid_argument);
    EXPECT_EQ(settings.url, kDWaveDefaultUrl);
    EXPECT_EQ(settings.sampler_generation, 2u);
    EXPECT_EQ(settings.solver_id_generation, 1u);
    std::get<7>(rows).Set(settings, std::string(64, '0'));  // digest key: another account
    EXPECT_EQ(settings.sampler_generation, 3u);
    EXPECT_EQ(settings.solver_id_generation, 2u);
}

TEST(DWaveSettings, PrintsKnownSolverAndMasksSecrets) {
    DWaveClientSettings settings;
    settings.token = "secret-token";
    settings.solver_id = "Advantage_system4.1";
    settings.proxy = "http://user:pass@proxy.invalid:8080";
    json::MutableDocument document;
    DWaveSettingsToJson(settings, document.Root());
    const std::string text = detail::WriteRecordJson(document.raw(), false);
    EXPECT_EQ(text, std::string("{\"url\":\"") + std::string(kDWaveDefaultUrl) +
                        "\",\"token\":\"***\",\"solver\":\"Advantage_system4.1\","
                        "\"proxy\":\"http://user:***@proxy.invalid:8080\"}");
    EXPECT_EQ(text.find("ddb203b3"), std::string::npos);
}

}  // namespace
}  // namespace libzel::testing
