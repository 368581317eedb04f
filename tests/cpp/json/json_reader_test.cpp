/*
 * Checks the JSON reader from text to C++ values: strict parsing and the place named in its
 * errors, object lookup and iteration, typed casts, and the lenient conversions. Most cases parse
 * a short text, convert its root and compare either the value or the exact failure message, so a
 * change of wording in the reader breaks these tests too. Two helpers, one returning the cast
 * value and one the text of its failure, carry the cast tests; a third does the same for the
 * lenient conversions.
 */
#include "libzel/json/json_reader.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace libzel::json {
namespace {

// The document is destroyed on return, so T must own its data when the cast succeeds. A
// std::string is fine, while a std::string_view would point into the dead document; the view is
// therefore used here only with a text whose cast fails.
template <typename T>
T CastText(const std::string &text) {
    const Document doc = Document::Parse(text);
    return Cast<T>(doc.Root());
}

// Returns the message of the BadCast that the conversion throws, or "no failure" when it succeeds,
// so a cast that wrongly succeeds shows up as a plain text mismatch.
template <typename T>
std::string CastFailure(const std::string &text) {
    try {
        CastText<T>(text);
    } catch (const BadCast &e) {
        return e.what();
    }
    return "no failure";
}

TEST(Document, StrictParseRefusesExtensions) {
    // Covers empty input, an unclosed object, trailing commas in both containers, a comment, a NaN
    // literal, a second root value, single quotes and content after the root.
    for (const char *text : {"", "{", "[1,]", "{\"a\":1,}", "// c\n1", "NaN", "1 2", "'a'", "{\"a\":1}x"}) {
        EXPECT_THROW(Document::Parse(text), ReadError) << text;
    }
    // White space around the root is part of standard JSON and must still be accepted.
    EXPECT_NO_THROW(Document::Parse(" {\"a\": [1, 2.5, null, true, \"x\"]} "));
}

// The text is a string_view so that a case can carry a null data pointer, which gets another
// message than an empty text with a valid pointer: "input data is NULL" and no line or column,
// against "input length is 0".
struct ReadFailure {
    std::string_view text;
    const char *message;
};

class ParseFailureText : public ::testing::TestWithParam<ReadFailure> {};

// The place names the line and the column in characters, and the offset in bytes.
TEST_P(ParseFailureText, NamesTheReasonAndThePlace) {
    try {
        Document::Parse(GetParam().text);
        // FAIL returns from the test body, so a text that parses is reported here and never
        // reaches the handler.
        FAIL() << "parsed";
    } catch (const ReadError &e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Document, ParseFailureText,
    ::testing::Values(
        ReadFailure{"", "Read JSON error: input length is 0 at line 1, column 1, pos 0"},
        ReadFailure{"busy",
                    "Read JSON error: unexpected character, expected a valid root value at line 1, column 1, pos 0"},
        ReadFailure{"{", "Read JSON error: unexpected end of data at line 1, column 2, pos 1"},
        ReadFailure{"{\"a\":1}x", "Read JSON error: unexpected content after document at line 1, column 8, pos 7"},
        ReadFailure{"\n\n  [1,\n 2,]", "Read JSON error: trailing comma is not allowed at line 4, column 3, pos 10"},
        ReadFailure{"[\"\xc3\xa9\", x]",
                    "Read JSON error: unexpected character, expected a valid JSON value at line 1, column 7, pos 7"},
        ReadFailure{std::string_view(), "Read JSON error: input data is NULL at pos 0"}));

// The key "b" appears twice on purpose: iteration and size() keep both members, while at() has to
// choose one.
TEST(Object, IteratesInDocumentOrderAndFindsTheFirstKey) {
    const Document doc = Document::Parse(R"({"b":[1,{"x":2}],"a":{"c":3},"b":"last"})");
    const Object object = doc.Root().AsObject();
    std::vector<std::string> keys;
    for (const Member m : object) keys.emplace_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(object.size(), 3u);
    // The first "b" holds an array and the last a string, so the kind tells which of them was
    // found.
    EXPECT_EQ(object.at("b").kind(), ValueKind::Array);
    try {
        object.at("missing");
        FAIL();
    } catch (const std::out_of_range &e) {
        EXPECT_STREQ(e.what(), "JSON object key not found: missing");
    }
    // Writing a value taken from inside the document gives the text of that value alone.
    EXPECT_EQ(object.at("a").Write(), R"({"c":3})");
}

TEST(Value, AsObjectRefusesOtherKinds) {
    const Document doc = Document::Parse("[1]");
    try {
        doc.Root().AsObject();
        FAIL();
    } catch (const BadCast &e) {
        EXPECT_STREQ(e.what(), "Could not cast to JSON object");
    }
}

// A text paired with the message its cast must fail with; the target type is chosen by the loop
// that runs the cases.
struct CastCase {
    const char *text;
    const char *message;
};

TEST(Cast, StringAcceptsOnlyStrings) {
    EXPECT_EQ(CastText<std::string>(R"("a\u00e9")"), "a\xc3\xa9");
    const CastCase cases[] = {
        {"{}", "std::basic_string<char> is not constructible from JSON object"},
        {"null", "std::basic_string<char> is not constructible from JSON null"},
        {"true", "std::basic_string<char> is not constructible from JSON bool"},
        {"1.5", "std::basic_string<char> is not constructible from JSON number"},
        {"1", "std::basic_string<char> is not constructible from JSON integer"},
        {"[]", "std::basic_string<char> is not constructible from JSON array"},
    };
    for (const auto &c : cases) EXPECT_EQ(CastFailure<std::string>(c.text), c.message);
    EXPECT_EQ(CastFailure<std::string_view>("3"),
              "std::basic_string_view<char> is not constructible from JSON integer");
}

TEST(Cast, DoubleAcceptsNumbersAndBools) {
    EXPECT_EQ(CastText<double>("2.5"), 2.5);
    EXPECT_EQ(CastText<double>("-3"), -3.0);
    // This integer is 2^64 - 1, which no double holds exactly; the cast and the literal both round
    // to 2^64, so they compare equal.
    EXPECT_EQ(CastText<double>("18446744073709551615"), 18446744073709551615.0);
    EXPECT_EQ(CastText<double>("true"), 1.0);
    EXPECT_EQ(CastText<double>("false"), 0.0);
    const CastCase cases[] = {
        {"null", "double is not constructible from JSON null"},
        {"\"1\"", "double is not constructible from JSON string"},
        {"[1]", "double is not constructible from JSON array"},
        {"{}", "double is not constructible from JSON object"},
    };
    for (const auto &c : cases) EXPECT_EQ(CastFailure<double>(c.text), c.message);
}

// Reals are cut toward zero first and the range applies to what is left: 127.9 becomes 127 and
// fits a signed char, while 2147483648.0 is still one too large for int.
TEST(Cast, IntegersTruncateRealsAndCheckRanges) {
    EXPECT_EQ(CastText<int>("2.9"), 2);
    EXPECT_EQ(CastText<int>("-2.9"), -2);
    EXPECT_EQ(CastText<int>("2147483647"), 2147483647);
    // Written as a difference because 2147483648 by itself is not an int literal.
    EXPECT_EQ(CastText<int>("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(CastText<int>("true"), 1);
    EXPECT_EQ(CastText<unsigned long long>("18446744073709551615"), 18446744073709551615ull);
    // Cutting -0.5 leaves zero, which an unsigned type can hold; -1.5 below leaves -1 and is
    // refused.
    EXPECT_EQ(CastText<unsigned long long>("-0.5"), 0u);
    EXPECT_EQ(CastText<signed char>("-128"), -128);
    EXPECT_EQ(CastText<signed char>("127.9"), 127);
    // The message prints the parsed number, not the source text, so 1e30 comes back as 1e+30. It
    // also says "integer" or "number" by how the text was written: 2147483648 is an integer and
    // 2147483648.0 a number.
    const CastCase int_cases[] = {
        {"4294967296", "overflow detected: int is not constructible from JSON integer 4294967296"},
        {"2147483648", "overflow detected: int is not constructible from JSON integer 2147483648"},
        {"-2147483649", "overflow detected: int is not constructible from JSON integer -2147483649"},
        {"1e30", "overflow detected: int is not constructible from JSON number 1e+30"},
        {"2147483648.0", "overflow detected: int is not constructible from JSON number 2147483648.0"},
        {"null", "int is not constructible from JSON null"},
        {"\"1\"", "int is not constructible from JSON string"},
        {"[]", "int is not constructible from JSON array"},
        {"{}", "int is not constructible from JSON object"},
    };
    for (const auto &c : int_cases) EXPECT_EQ(CastFailure<int>(c.text), c.message);
    EXPECT_EQ(CastFailure<unsigned long long>("-1"),
              "overflow detected: unsigned long long is not constructible from JSON integer -1");
    EXPECT_EQ(CastFailure<unsigned long long>("-1.5"),
              "overflow detected: unsigned long long is not constructible from JSON number -1.5");
    // This real is exactly 2^64, one past the largest unsigned long long. A bound check against
    // that maximum converted to double would let it through, since the conversion rounds up to the
    // same value.
    EXPECT_EQ(CastFailure<unsigned long long>("1.8446744073709552e19"),
              "overflow detected: unsigned long long is not constructible from JSON number 1.8446744073709552e+19");
    EXPECT_EQ(CastFailure<signed char>("200"),
              "overflow detected: signed char is not constructible from JSON integer 200");
    EXPECT_EQ(CastFailure<signed char>("-129"),
              "overflow detected: signed char is not constructible from JSON integer -129");
}

TEST(Cast, ListsConvertEveryElementInOrder) {
    // Elements follow the rules of the single cast, so 2.5 becomes 2 and true becomes 1.
    EXPECT_EQ(CastText<std::vector<signed char>>("[1, -1, 0, 2.5, true]"),
              (std::vector<signed char>{1, -1, 0, 2, 1}));
    EXPECT_EQ(CastText<std::vector<std::string>>(R"(["a", ""])"), (std::vector<std::string>{"a", ""}));
    EXPECT_TRUE(CastText<std::vector<signed char>>("[]").empty());
    EXPECT_EQ(CastFailure<std::vector<signed char>>("null"),
              "std::vector<signed char> is not constructible from JSON null");
    EXPECT_EQ(CastFailure<std::vector<signed char>>("\"x\""),
              "std::vector<signed char> is not constructible from JSON string");
    EXPECT_EQ(CastFailure<std::vector<signed char>>("{}"),
              "std::vector<signed char> is not constructible from JSON object");
    // A bad element fails the whole list with the element's own message, which names signed char
    // and not the vector; the vector is named only when the value is not a list at all.
    EXPECT_EQ(CastFailure<std::vector<signed char>>("[1, 300]"),
              "overflow detected: signed char is not constructible from JSON integer 300");
    EXPECT_EQ(CastFailure<std::vector<std::string>>("{}"),
              "std::vector<std::basic_string<char>> is not constructible from JSON object");
    EXPECT_EQ(CastFailure<std::vector<std::string>>(R"(["a", 1])"),
              "std::basic_string<char> is not constructible from JSON integer");
}

// What a lenient conversion gives for one JSON text: the value, or
// "BadCast: " / "length_error: " and the failure's text.
template <typename F>
std::string Lenient(const std::string &text, F convert) {
    const Document doc = Document::Parse(text);
    try {
        return convert(doc.Root());
    } catch (const BadCast &e) {
        return std::string("BadCast: ") + e.what();
    } catch (const std::length_error &e) {
        return std::string("length_error: ") + e.what();
    }
}

// One JSON text with the expected outcome of each lenient conversion, written in the form that
// Lenient returns. An empty count marks a text of a kind for which no count is taken.
struct LenientCase {
    const char *text;
    const char *flag;
    const char *text_value;
    const char *count;  // with a limit of 10
};

class LenientConversion : public ::testing::TestWithParam<LenientCase> {};

TEST_P(LenientConversion, FlagTextAndCount) {
    const LenientCase &c = GetParam();
    // The lambda names its return type because the two literals would otherwise make it return a
    // const char pointer.
    EXPECT_EQ(Lenient(c.text, [](Value v) -> std::string { return CastLenientFlag(v) ? "true" : "false"; }), c.flag);
    EXPECT_EQ(Lenient(c.text, [](Value v) { return CastLenientText(v); }), c.text_value);
    const Document doc = Document::Parse(c.text);
    const ValueKind kind = doc.Root().kind();
    // The count is taken only for bools and numbers, so the empty count column of the other kinds
    // is never compared.
    if (kind == ValueKind::Bool || kind == ValueKind::Integer || kind == ValueKind::Real) {
        EXPECT_EQ(Lenient(c.text, [](Value v) { return std::to_string(LenientListCount(v, 10, "too long")); }),
                  c.count);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cast, LenientConversion,
    ::testing::Values(
        LenientCase{"0", "false", "BadCast: std::basic_string<char> is not constructible from JSON integer", "0"},
        LenientCase{"1", "true", "BadCast: std::basic_string<char> is not constructible from JSON integer", "1"},
        LenientCase{"2", "BadCast: overflow detected: bool is not constructible from JSON integer 2",
                    "BadCast: std::basic_string<char> is not constructible from JSON integer", "2"},
        LenientCase{"-1", "BadCast: overflow detected: bool is not constructible from JSON integer -1",
                    "BadCast: std::basic_string<char> is not constructible from JSON integer",
                    "length_error: too long"},
        LenientCase{"18446744073709551615",
                    "BadCast: overflow detected: bool is not constructible from JSON integer 18446744073709551615",
                    "BadCast: std::basic_string<char> is not constructible from JSON integer",
                    "length_error: too long"},
        LenientCase{"10", "BadCast: overflow detected: bool is not constructible from JSON integer 10",
                    "BadCast: std::basic_string<char> is not constructible from JSON integer", "10"},
        LenientCase{"11", "BadCast: overflow detected: bool is not constructible from JSON integer 11",
                    "BadCast: std::basic_string<char> is not constructible from JSON integer",
                    "length_error: too long"},
        LenientCase{"0.0", "false", "BadCast: std::basic_string<char> is not constructible from JSON number", "0"},
        LenientCase{"-0.0", "false", "BadCast: std::basic_string<char> is not constructible from JSON number", "0"},
        LenientCase{"0.5", "true", "BadCast: std::basic_string<char> is not constructible from JSON number", "0"},
        LenientCase{"10.99", "true", "BadCast: std::basic_string<char> is not constructible from JSON number", "10"},
        LenientCase{"-0.5", "true", "BadCast: std::basic_string<char> is not constructible from JSON number",
                    "length_error: too long"},
        LenientCase{"1e300", "true", "BadCast: std::basic_string<char> is not constructible from JSON number",
                    "length_error: too long"},
        LenientCase{"true", "true", "BadCast: std::basic_string<char> is not constructible from JSON bool", "1"},
        LenientCase{"false", "false", "BadCast: std::basic_string<char> is not constructible from JSON bool", "0"},
        LenientCase{"null", "false", "BadCast: std::basic_string<char> is not constructible from JSON null", ""},
        LenientCase{R"("")", "true", "", ""},
        LenientCase{R"("no")", "true", "no", ""},
        LenientCase{"[]", "BadCast: bool is not constructible from JSON array", "", ""},
        LenientCase{"[72, 105.9, true, -1]", "BadCast: bool is not constructible from JSON array", "Hi\x01\xff",
                    ""},
        LenientCase{"[128]", "BadCast: bool is not constructible from JSON array",
                    "BadCast: overflow detected: signed char is not constructible from JSON integer 128", ""},
        LenientCase{R"(["a"])", "BadCast: bool is not constructible from JSON array",
                    "BadCast: signed char is not constructible from JSON string", ""},
        LenientCase{"{}", "BadCast: bool is not constructible from JSON object",
                    "BadCast: std::basic_string<char> is not constructible from JSON object", ""}));

}  // namespace
}  // namespace libzel::json
