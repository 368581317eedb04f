#include "libzel/client/secret_mask.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "libzel/client/fujitsu/fujitsu_da_client.hpp"
#include "libzel/client/http_client.hpp"
#include "libzel/client/interruptible.hpp"
#include "libzel/client/service_text.hpp"
#include "libzel/client/toshiba/toshiba_sqbm2_client.hpp"
#include "libzel/utf8.hpp"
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

// A mask hides secrets in the pieces from outside that the guarded work
// quotes; the work's own texts and its errors leave as they are.
TEST(SecretMask, GuardPutsTheMaskInForceForQuotedPiecesOnly) {
    SecretMask mask;
    mask.Add("s3cret");
    EXPECT_EQ(mask.Guard([] { return 7; }), 7);
    EXPECT_EQ(mask.Guard([] { return detail::SafeErrorText("bad s3cret"); }), "bad ***");
    EXPECT_EQ(mask.Guard([] { return detail::EscapedServiceText("s3cret\n"); }), "***\\n");
    EXPECT_EQ(mask.Guard([] { return detail::MaskServiceText("a s3cret"); }), "a ***");
    EXPECT_EQ(detail::SafeErrorText("bad s3cret"), "bad s3cret");
    EXPECT_EQ(detail::SecretsInForce(), nullptr);
    try {
        mask.Guard([]() -> int { throw std::invalid_argument("bad s3cret"); });
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "bad s3cret");
    }
    EXPECT_THROW(mask.Guard([]() -> int { throw std::out_of_range("s3cret out"); }), std::out_of_range);
    EXPECT_THROW(mask.Guard([]() -> int { throw KeyboardInterrupt("KeyboardInterrupt"); }), KeyboardInterrupt);
    EXPECT_EQ(detail::SecretsInForce(), nullptr);
}

TEST(SecretMask, NestedGuardsJoinAndInterruptibleWorkersInherit) {
    SecretMask outer;
    outer.Add("tok");
    SecretMask inner;
    inner.Add("pw");
    const std::string quoted = outer.Guard([&] {
        return inner.Guard([] {
            return RunInterruptible([] { return detail::SafeErrorText("tok pw"); }) + "|" +
                   detail::SafeErrorText("pw tok");
        });
    });
    EXPECT_EQ(quoted, "*** ***|*** ***");
    EXPECT_EQ(outer.Guard([] { return RunInterruptible([] { return detail::SafeErrorText("tok pw"); }); }),
              "*** pw");
    EXPECT_EQ(RunInterruptible([] { return detail::SafeErrorText("tok"); }), "tok");
}

struct ApplyCase {
    std::vector<std::string> secrets;
    std::string text, masked;
};

class SecretMaskApply : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(SecretMaskApply, MasksEachStretchOnce) {
    SecretMask mask;
    for (const std::string &secret : GetParam().secrets) mask.Add(secret);
    EXPECT_EQ(mask.Apply(GetParam().text), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SecretMaskApply,
    ::testing::Values(ApplyCase{{"t"}, "ttt", "*********"}, ApplyCase{{"t"}, "", ""},
                      ApplyCase{{"t"}, "Unavailable", "Unavailable"},
                      // What a mask writes is never masked again.
                      ApplyCase{{"*"}, "a*b", "a***b"}, ApplyCase{{"**", "*"}, "x*", "x***"},
                      // Overlapping secrets, in either order, make one stretch.
                      ApplyCase{{"ab", "bc"}, "abc", "***"}, ApplyCase{{"bc", "ab"}, "xabcx", "x***x"},
                      ApplyCase{{"xabcx", "abc"}, "xabcx abc", "*** ***"},
                      ApplyCase{{"aa"}, "aaa", "***"}, ApplyCase{{"aa"}, "aaaa", "***"}, ApplyCase{{"aa"}, "aa aa", "*** ***"},
                      ApplyCase{{"ab", "b"}, "abab", "******"}));

TEST(SecretMask, ApplyToHeadStopsOnceTheLimitIsWritten) {
    SecretMask mask;
    mask.Add("secret");
    std::size_t consumed = 0;
    EXPECT_EQ(mask.ApplyToHead("abcdef", 3, &consumed), "abc");
    EXPECT_EQ(consumed, 3U);
    // A secret that starts within the head is hidden whole.
    EXPECT_EQ(mask.ApplyToHead("ab secret cd", 4, &consumed), "ab ***");
    EXPECT_EQ(consumed, 9U);
    EXPECT_EQ(mask.ApplyToHead("ab", 10, &consumed), "ab");
    EXPECT_EQ(consumed, 2U);
}

// The quote cuts the masked text: no piece of a secret shows at the cut,
// whatever the length of the secret, and the count is the service's.
TEST(SafeErrorText, HidesSecretsAcrossTheCut) {
    SecretMask mask;
    mask.Add("secret");
    const std::string straddling = std::string(detail::kQuotedBytes - 2, 'a') + "secret" + std::string(100, 'b');
    EXPECT_EQ(mask.Guard([&] { return detail::SafeErrorText(straddling); }),
              std::string(detail::kQuotedBytes - 2, 'a') + "**... [cut: 4200 bytes in all]");
    const std::string long_secret(100, 'k');
    SecretMask long_mask;
    long_mask.Add(long_secret);
    std::string repeated;
    for (int k = 0; k < 100; ++k) repeated += long_secret + "-";
    const std::string quoted = long_mask.Guard([&] { return detail::SafeErrorText(repeated); });
    EXPECT_EQ(quoted.find('k'), std::string::npos);
    EXPECT_EQ(quoted.substr(0, 8), "***-***-");
    EXPECT_EQ(quoted.size(), 400U);
    SecretMask one;
    one.Add("t");
    const std::string tees(detail::kQuotedBytes, 't');
    EXPECT_EQ(one.Guard([&] { return detail::SafeErrorText(tees); }),
              std::string(detail::kQuotedBytes, '*') + "... [cut: 4096 bytes in all]");
}

// The escapes and encodings change only their own characters: a secret in
// force, also a one-letter one or one that is their output, leaves them be.
TEST(TextFunctions, OtherThanTheQuotesMaskNothing) {
    SecretMask mask;
    for (const char *secret : {"a", "%2F", "\\n", "b", "%2d", "\xef\xbf\xbd"}) mask.Add(secret);
    mask.Guard([] {
        EXPECT_EQ(detail::EncodePathSegment("a/b"), "a%2Fb");
        EXPECT_EQ(detail::PercentEncode("a-b"), "a%2db");
        EXPECT_EQ(detail::EscapeControlCharacters("a\nb"), "a\\nb");
        EXPECT_EQ(detail::ReplaceBrokenUtf8("a\xff"), "a\xef\xbf\xbd");
        EXPECT_NO_THROW(detail::CheckHeaderValue("ab", "token"));
        EXPECT_EQ(detail::MaskUrlPassword("http://a:b@h"), "http://a:***@h");
        EXPECT_EQ(detail::MaskUrlPassword("http://a@b:1/a"), "http://a@b:1/a");
        return 0;
    });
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

struct UrlMaskCase {
    std::string url, shown;
};

class MaskUrlPassword : public ::testing::TestWithParam<UrlMaskCase> {};

TEST_P(MaskUrlPassword, HidesThePasswordAlone) { EXPECT_EQ(detail::MaskUrlPassword(GetParam().url), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    Urls, MaskUrlPassword,
    ::testing::Values(
        // Refused texts: the whole password, whatever it holds.
        UrlMaskCase{"http://u:p:q@r@h:1/x", "http://u:***@h:1/x"}, UrlMaskCase{"http://a@b:pw@h", "http://a@b:***@h"},
        UrlMaskCase{"u:p://x@h", "u:***@h"}, UrlMaskCase{"http://u:se@cret@h:0", "http://u:***@h:0"},
        UrlMaskCase{"http://u@h:80", "http://u@h:80"}, UrlMaskCase{"http://u:@h", "http://u:@h"},
        UrlMaskCase{"", ""}, UrlMaskCase{"h", "h"},
        // Any RFC 3986 scheme; a user without a password is shown whole.
        UrlMaskCase{"socks5://user@host:1080", "socks5://user@host:1080"},
        UrlMaskCase{"socks5://user:pw@host:1080", "socks5://user:***@host:1080"},
        UrlMaskCase{"socks5h://u:p@h", "socks5h://u:***@h"}, UrlMaskCase{"svn+ssh://u:p@h/x", "svn+ssh://u:***@h/x"},
        UrlMaskCase{"a.b-c://u:p@h", "a.b-c://u:***@h"}, UrlMaskCase{"HTTP://u:p:q@h", "HTTP://u:***@h"},
        // Not a scheme: the parser reads user "5ocks" and password "//user".
        UrlMaskCase{"5ocks://user@host:1080", "5ocks:***@host:1080"},
        // One- and two-character passwords, and passwords that are words of the text.
        UrlMaskCase{"http://u:p@h:1", "http://u:***@h:1"}, UrlMaskCase{"http://h:ht@h", "http://h:***@h"},
        UrlMaskCase{"http://http:http@http:80/http", "http://http:***@http:80/http"},
        // "@" and ":" in paths and queries stay where the address has no password.
        UrlMaskCase{"http://u:p@h:1/a@b", "http://u:***@h:1/a@b"}, UrlMaskCase{"http://u@h:1/a@b", "http://u@h:1/a@b"},
        UrlMaskCase{"http://h/a@b", "http://h/a@b"}, UrlMaskCase{"socks5://u@h:1080/a@b", "socks5://u@h:1080/a@b"},
        UrlMaskCase{"http://h:80/a@/c", "http://h:80/a@/c"}, UrlMaskCase{"http://h/p?a=b@c", "http://h/p?a=b@c"},
        UrlMaskCase{"http://u@h/p?a=b:c@d", "http://u@h/p?a=b:c@d"},
        // The parser reads user "h/p?a=b" and password "c" here, and would send them.
        UrlMaskCase{"http://h/p?a=b:c@d", "http://h/p?a=b:***@d"},
        UrlMaskCase{"http://u:p@h/x?q=@", "http://u:***@h/x?q=@"},
        // IPv6 hosts.
        UrlMaskCase{"http://[::1]:8080", "http://[::1]:8080"}, UrlMaskCase{"http://[::1]:80/a@b", "http://[::1]:80/a@b"},
        UrlMaskCase{"http://u@[::1]:8080", "http://u@[::1]:8080"},
        UrlMaskCase{"http://u:p@[::1]:8080", "http://u:***@[::1]:8080"},
        UrlMaskCase{"http://u:p@[::1]:80/a@b", "http://u:***@[::1]:80/a@b"}));

TEST(SafeErrorText, CutsLongTextsAtACharacter) {
    EXPECT_EQ(detail::SafeErrorText(std::string(detail::kQuotedBytes, 'a')), std::string(detail::kQuotedBytes, 'a'));
    const std::string text = std::string(detail::kQuotedBytes - 1, 'a') + "\xc3\xa9" + "zz";
    EXPECT_EQ(detail::SafeErrorText(text),
              std::string(detail::kQuotedBytes - 1, 'a') + "\xc3\xa9... [cut: 4099 bytes in all]");
}

}  // namespace
}  // namespace libzel
