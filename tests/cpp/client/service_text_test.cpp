#include "libzel/client/service_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "libzel/client/http_client.hpp"

namespace libzel {
namespace {

struct EscapeCase {
    std::string text, escaped;
};

class EscapedServiceText : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapedServiceText, HasNoControlCharacterLeft) {
    const std::string escaped = detail::EscapeControlCharacters(GetParam().text);
    EXPECT_EQ(escaped, GetParam().escaped);
    EXPECT_FALSE(detail::HasControlCharacters(escaped));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EscapedServiceText,
    ::testing::Values(EscapeCase{"", ""}, EscapeCase{"plain text", "plain text"},
                      EscapeCase{"job\n2024-01-01 WARNING forged", "job\\n2024-01-01 WARNING forged"},
                      EscapeCase{"a\r\nb\tc", "a\\r\\nb\\tc"},
                      EscapeCase{"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
                      EscapeCase{std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
                      // Bytes above 0x7f belong to UTF-8 characters and stay.
                      EscapeCase{"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
                      EscapeCase{"back\\slash \\n", "back\\slash \\n"}, EscapeCase{" ~", " ~"},
                      // C1 controls, CSI among them, and the separators and
                      // bidirectional controls that turn or break a line.
                      EscapeCase{"\xc2\x9b" "2J\xc2\x80\xc2\x85\xc2\x9f", "\\x9b2J\\x80\\x85\\x9f"},
                      EscapeCase{"a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
                      EscapeCase{"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
                                 "\\u202a\\u202b\\u202c\\u202d\\u202e"},
                      EscapeCase{"\xe2\x81\xa6x\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066x\\u2067\\u2068\\u2069"},
                      // Their neighbours are characters like any other.
                      EscapeCase{"\xc2\xa0\xc2\xa9\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
                                 "\xc2\xa0\xc2\xa9\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"}));

TEST(ControlCharacters, IncludeTheWideOnes) {
    for (const std::string text : {"\xc2\x9b", "x\xc2\x80", "\xe2\x80\xae", "\xe2\x80\xa8y", "\xe2\x81\xa9"})
        EXPECT_TRUE(detail::HasControlCharacters(text)) << text;
    for (const std::string text : {"\xc2\xa0", "\xc3\xa9", "\xe2\x80\xaf", "\xe2\x81\xa5", "\xe2\x82\xac"})
        EXPECT_FALSE(detail::HasControlCharacters(text)) << text;
}

TEST(ControlCharacters, AreTheBytesBelowASpaceAndDel) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        EXPECT_EQ(detail::IsControlCharacter(c), byte < 0x20 || byte == 0x7f) << byte;
        EXPECT_EQ(detail::HasControlCharacters(std::string(1, c)), byte < 0x20 || byte == 0x7f) << byte;
    }
}

// Error bodies quoted in exception texts: escaped, a NUL still shown as
// U+FFFD, the cut counted in the service's own bytes.
TEST(SafeErrorText, EscapesControlCharacters) {
    EXPECT_EQ(detail::SafeErrorText("line\nWARNING fake\x1b[2J"), "line\\nWARNING fake\\x1b[2J");
    EXPECT_EQ(detail::SafeErrorText(std::string("a\0b\x7f", 4)), "a\xef\xbf\xbd" "b\\x7f");
    const std::string text = std::string(detail::kQuotedBytes - 1, '\n') + "zz";
    std::string expected;
    for (std::size_t k = 0; k + 1 < detail::kQuotedBytes; ++k) expected += "\\n";
    EXPECT_EQ(detail::SafeErrorText(text), expected + "z... [cut: 4097 bytes in all]");
}

// What is quoted is escaped whole, the wide controls too.
TEST(SafeErrorText, EscapesTheWideControls) {
    EXPECT_EQ(detail::SafeErrorText("csi\xc2\x9b[2J \xe2\x80\xae" "evil\xff"), "csi\\x9b[2J \\u202eevil\xef\xbf\xbd");
}

struct QuoteCase {
    std::string text, escaped, safe;
};

class QuotedServiceText : public ::testing::TestWithParam<QuoteCase> {};

// A service's own texts (messages, warnings, job ids and states) show a NUL
// as its escape, like any control character; a whole answer quoted in an
// error text shows it as U+FFFD. Both replace broken UTF-8 and cut alike.
TEST_P(QuotedServiceText, NulIsEscapedInServiceTextsOnly) {
    EXPECT_EQ(detail::EscapedServiceText(GetParam().text), GetParam().escaped);
    EXPECT_EQ(detail::SafeErrorText(GetParam().text), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QuotedServiceText,
    ::testing::Values(QuoteCase{std::string("\0", 1), "\\x00", "\xef\xbf\xbd"},
                      QuoteCase{std::string("a\0b\x7f", 4), "a\\x00b\\x7f", "a\xef\xbf\xbd" "b\\x7f"},
                      QuoteCase{std::string("nul\0\xff\n", 6), "nul\\x00\xef\xbf\xbd\\n",
                                "nul\xef\xbf\xbd\xef\xbf\xbd\\n"},
                      QuoteCase{"csi\xc2\x9b[2J", "csi\\x9b[2J", "csi\\x9b[2J"},
                      // Up to the limit a text is quoted whole.
                      QuoteCase{std::string(detail::kQuotedBytes, 'm'), std::string(detail::kQuotedBytes, 'm'),
                                std::string(detail::kQuotedBytes, 'm')},
                      QuoteCase{std::string(detail::kQuotedBytes - 1, 'm') + std::string("\0\0", 2),
                                std::string(detail::kQuotedBytes - 1, 'm') + "\\x00... [cut: 4097 bytes in all]",
                                std::string(detail::kQuotedBytes - 1, 'm') +
                                    "\xef\xbf\xbd... [cut: 4097 bytes in all]"}));

struct Utf8Case {
    std::string text, replaced;
};

class BrokenUtf8 : public ::testing::TestWithParam<Utf8Case> {};

// As Python's "replace" decoding: one U+FFFD per broken sequence.
TEST_P(BrokenUtf8, IsReplaced) { EXPECT_EQ(detail::ReplaceBrokenUtf8(GetParam().text), GetParam().replaced); }

INSTANTIATE_TEST_SUITE_P(
    Texts, BrokenUtf8,
    ::testing::Values(Utf8Case{"", ""}, Utf8Case{"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
                      Utf8Case{std::string("a\0b", 3), std::string("a\0b", 3)}, Utf8Case{"hi\xff", "hi\xef\xbf\xbd"},
                      Utf8Case{"\xf0\x9f\x98", "\xef\xbf\xbd"}, Utf8Case{"\xc3(", "\xef\xbf\xbd("},
                      Utf8Case{"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
                      Utf8Case{"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"}));

}  // namespace
}  // namespace libzel
