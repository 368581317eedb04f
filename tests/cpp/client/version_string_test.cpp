#include "libzel/client/version_string.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>

namespace libzel::detail {
namespace {

struct Accepted {
    const char *text;
    std::uint32_t major, minor, patch;
};

class VersionAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(VersionAccepted, KeepsTheThreeNumbers) {
    const auto v = ParseVersionString(GetParam().text);
    EXPECT_EQ(std::tie(v.major, v.minor, v.patch), std::tie(GetParam().major, GetParam().minor, GetParam().patch));
}

INSTANTIATE_TEST_SUITE_P(Texts, VersionAccepted,
                         ::testing::Values(Accepted{"1.2.3", 1, 2, 3}, Accepted{"0.0.0", 0, 0, 0},
                                           Accepted{"4294967295.0.0", 4294967295u, 0, 0},
                                           Accepted{"1.2.3-beta", 1, 2, 3}, Accepted{"1.2.3+build.7", 1, 2, 3},
                                           Accepted{"1.2.3-", 1, 2, 3}, Accepted{"10.20.30", 10, 20, 30}));

class VersionRefused : public ::testing::TestWithParam<std::string> {};

TEST_P(VersionRefused, NamesTheWholeText) {
    try {
        ParseVersionString(GetParam());
        FAIL() << GetParam();
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()), "invalid version string: " + GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, VersionRefused,
                         ::testing::Values("4294967296.0.0", "01.2.3", "1.02.3", "1.2.03", "1.2", "1.2.", "1..3",
                                           "1.2.3.4", "1.2.3 ", " 1.2.3", "v1.2.3", "1.2.3_rc", "", "1.2.99999999999",
                                           "1.2.x"));

}  // namespace
}  // namespace libzel::detail
