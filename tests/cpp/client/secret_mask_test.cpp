#include "libzel/client/secret_mask.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "libzel/client/http_client.hpp"
#include "libzel/client/service_text.hpp"
#include "libzel/process/keyboard_interrupt.hpp"

namespace libzel {
namespace {

struct MaskCase {
    std::string text, masked;
};

class SecretMaskOfAClient : public ::testing::TestWithParam<MaskCase> {};

TEST_P(SecretMaskOfAClient, HidesEveryForm) {
    const SecretMask mask =
        SecretMask::ForClient("tok-123", "https://alice:url-pw@h:8443/base", std::string("bob:proxy-pw@proxy:3128"));
    EXPECT_EQ(mask.Apply(GetParam().text), GetParam().masked);
}

// "YWxpY2U6dXJsLXB3" and "Ym9iOnByb3h5LXB3" are alice:url-pw and bob:proxy-pw in Base64.
INSTANTIATE_TEST_SUITE_P(
    Texts, SecretMaskOfAClient,
    ::testing::Values(MaskCase{"", ""}, MaskCase{"nothing secret", "nothing secret"},
                      MaskCase{"Bearer tok-123, again tok-123", "Bearer ***, again ***"},
                      MaskCase{"alice:url-pw / Basic YWxpY2U6dXJsLXB3", "alice:*** / Basic ***"},
                      MaskCase{"bob:proxy-pw / Basic Ym9iOnByb3h5LXB3", "bob:*** / Basic ***"},
                      MaskCase{"tok-123tok-123", "******"}));

TEST(SecretMask, LongerSecretsGoFirst) {
    SecretMask mask;
    mask.Add("abc");
    mask.Add("xabcx");
    mask.Add("");
    EXPECT_EQ(mask.Apply("xabcx abc"), "*** ***");
    EXPECT_TRUE(SecretMask().Empty());
    EXPECT_FALSE(mask.Empty());
}

TEST(SecretMask, RefusedUrlsAddNothing) {
    EXPECT_TRUE(SecretMask::ForClient("", "gopher://u:p@h", std::string("ftp://u:q@h")).Empty());
    EXPECT_TRUE(SecretMask::ForClient("", "https://h", std::nullopt).Empty());
}

TEST(SecretMask, GuardKeepsTheKindOfError) {
    SecretMask mask;
    mask.Add("s3cret");
    EXPECT_EQ(mask.Guard([] { return 7; }), 7);
    try {
        mask.Guard([]() -> int { throw std::invalid_argument("bad s3cret"); });
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "bad ***");
    }
    try {
        mask.Guard([]() -> int { throw std::out_of_range("s3cret out"); });
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "*** out");
    }
    // Errors without a secret, and Ctrl+C, leave as they are.
    EXPECT_THROW(mask.Guard([]() -> int { throw std::out_of_range("plain"); }), std::out_of_range);
    EXPECT_THROW(mask.Guard([]() -> int { throw KeyboardInterrupt("KeyboardInterrupt"); }), KeyboardInterrupt);
}

TEST(CheckHeaderValue, RefusesControlCharactersWithoutShowingThem) {
    EXPECT_NO_THROW(detail::CheckHeaderValue("tok-123 ~!", "token"));
    for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("\x7f"),
                            std::string("\t")}) {
        try {
            detail::CheckHeaderValue(bad, "token");
            FAIL();
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "token must not contain control characters");
        }
    }
}

TEST(MaskUrlPassword, HidesTheWholePassword) {
    EXPECT_EQ(detail::MaskUrlPassword("http://u:p:q@r@h:1/x"), "http://u:***@h:1/x");
    EXPECT_EQ(detail::MaskUrlPassword("http://a@b:pw@h"), "http://a@b:***@h");
    EXPECT_EQ(detail::MaskUrlPassword("u:p://x@h"), "u:***@h");
    EXPECT_EQ(detail::MaskUrlPassword("http://u@h:80"), "http://u@h:80");
    EXPECT_EQ(detail::MaskUrlPassword("http://u:@h"), "http://u:@h");
}

TEST(SafeErrorText, CutsLongTextsAtACharacter) {
    EXPECT_EQ(detail::SafeErrorText(std::string(detail::kQuotedBytes, 'a')), std::string(detail::kQuotedBytes, 'a'));
    const std::string text = std::string(detail::kQuotedBytes - 1, 'a') + "\xc3\xa9" + "zz";
    EXPECT_EQ(detail::SafeErrorText(text),
              std::string(detail::kQuotedBytes - 1, 'a') + "\xc3\xa9... [cut: 4099 bytes in all]");
}

}  // namespace
}  // namespace libzel
