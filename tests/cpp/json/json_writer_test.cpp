/*
 * Checks the JSON writer in two steps: the text of single reals, then whole documents built
 * through chained calls and written in compact or indented style. Adding a scalar returns the
 * container it was added to, while adding an array or object returns the new child, so the
 * position in a chain decides where the next member lands. Output is compared byte for byte, which
 * fixes member order, number layout and white space at once.
 */
#include "libzel/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "libzel/json/json_error.hpp"

namespace libzel::json {
namespace {

// Expected texts are Python's repr(float) of the same values.
class RealLayout : public ::testing::TestWithParam<std::pair<double, const char *>> {};

TEST_P(RealLayout, MatchesPythonRepr) {
    // The longest text such a layout needs is 24 characters, as in -2.2250738585072014e-308, so 32
    // leaves room. The string is built from the returned length and does not depend on a
    // terminating zero.
    char buffer[32];
    const std::size_t length = FormatReal(GetParam().first, buffer);
    EXPECT_EQ(std::string(buffer, length), GetParam().second);
}

// The pairs sit on both sides of each switch of layout: 9999999999999998.0 is positional and 1e+16
// is not, 0.0001 is positional and 1e-05 is not. Whole values keep ".0", and exponents have a sign
// and at least two digits. The smallest subnormal, the smallest normal and the largest double
// cover the ends of the range.
INSTANTIATE_TEST_SUITE_P(
    Reals, RealLayout,
    ::testing::Values(std::pair{0.0, "0.0"}, std::pair{-0.0, "-0.0"}, std::pair{1000.0, "1000.0"},
                      std::pair{1e+16, "1e+16"}, std::pair{1e-05, "1e-05"}, std::pair{0.1, "0.1"},
                      std::pair{1.5e+300, "1.5e+300"}, std::pair{1.2345678901234568e+17, "1.2345678901234568e+17"},
                      std::pair{1000000000000000.0, "1000000000000000.0"}, std::pair{5e-324, "5e-324"},
                      std::pair{2.5, "2.5"}, std::pair{1e+22, "1e+22"}, std::pair{0.0001, "0.0001"},
                      std::pair{-3.0, "-3.0"}, std::pair{9999999999999998.0, "9999999999999998.0"},
                      std::pair{1.7976931348623157e+308, "1.7976931348623157e+308"},
                      std::pair{2.2250738585072014e-308, "2.2250738585072014e-308"},
                      std::pair{0.30000000000000004, "0.30000000000000004"}, std::pair{-1.25e-07, "-1.25e-07"},
                      std::pair{123.456, "123.456"}, std::pair{9.5e-05, "9.5e-05"},
                      std::pair{1234567890123456.8, "1234567890123456.8"}));

TEST(MutableDocument, WritesMembersInInsertionOrderWithTheirKinds) {
    MutableDocument doc;
    MutObject root = doc.Root();
    // The unsigned value is 2^64 - 1, which a signed 64-bit integer cannot hold, so it shows that
    // AddUint keeps its own kind.
    root.AddReal("z", 1000.0).AddInt("a", -7).AddUint("u", 18446744073709551615ull).AddBool("b", false);
    root.AddString("s", "q\"\n");
    MutArray list = root.AddArray("list");
    list.PushReal(2.0).PushUint(0).PushInt(-1).PushBool(true).PushString("x");
    // PushArray returns the inner array, so 0.5 goes into that one and not into list.
    list.PushArray().PushReal(0.5);
    root.AddObject("empty");
    EXPECT_EQ(doc.Write(),
              R"({"z":1000.0,"a":-7,"u":18446744073709551615,"b":false,"s":"q\"\n","list":[2.0,0,-1,true,"x",[0.5]],)"
              R"("empty":{}})");
}

TEST(MutableDocument, IndentedUsesFourSpaces) {
    MutableDocument doc;
    // AddObject returns the new object, so "n" becomes a member of "p" and not of the root.
    doc.Root().AddReal("t", 1.5).AddObject("p").AddInt("n", 2);
    EXPECT_EQ(doc.Write(WriteStyle::Indented), "{\n    \"t\": 1.5,\n    \"p\": {\n        \"n\": 2\n    }\n}");
}

// Reals are raw values to the writer: each element of an array of them, at
// any depth, still starts at its own indentation.
TEST(MutableDocument, IndentedPutsEveryElementAtItsDepth) {
    MutableDocument doc;
    MutObject root = doc.Root();
    // Only the quote needs an escape here; the slash and the two UTF-8 bytes are written as they
    // are.
    root.AddArray("x").PushReal(1.0).PushReal(-2.0).PushInt(3).PushBool(true).PushString("a\"b/\xc3\xa9");
    MutArray nested = root.AddArray("xn");
    nested.PushArray().PushReal(0.5).PushReal(1e+16);
    // An empty container stays on one line as a bracket pair, even in indented style.
    nested.PushArray();
    nested.PushObject().AddReal("r", 2.5).AddArray("e");
    root.AddObject("o").AddObject("p").AddArray("q").PushReal(-0.0);
    root.AddReal("last", 7.0);
    EXPECT_EQ(doc.Write(WriteStyle::Indented),
              "{\n"
              "    \"x\": [\n"
              "        1.0,\n"
              "        -2.0,\n"
              "        3,\n"
              "        true,\n"
              "        \"a\\\"b/\xc3\xa9\"\n"
              "    ],\n"
              "    \"xn\": [\n"
              "        [\n"
              "            0.5,\n"
              "            1e+16\n"
              "        ],\n"
              "        [],\n"
              "        {\n"
              "            \"r\": 2.5,\n"
              "            \"e\": []\n"
              "        }\n"
              "    ],\n"
              "    \"o\": {\n"
              "        \"p\": {\n"
              "            \"q\": [\n"
              "                -0.0\n"
              "            ]\n"
              "        }\n"
              "    },\n"
              "    \"last\": 7.0\n"
              "}");
}

TEST(MutableDocument, IndentedEmptyRootIsOneBracePair) {
    // Root() is not called, and the document still writes an empty object.
    MutableDocument doc;
    EXPECT_EQ(doc.Write(WriteStyle::Indented), "{}");
}

TEST(MutableDocument, NonFiniteRealsFailTheWriteNotTheBuild) {
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        MutableDocument doc;
        // The bad value follows a good one, and building must accept both; only Write throws.
        doc.Root().AddArray("v").PushReal(1.0).PushReal(bad);
        // Both styles run on the same document, so the second pass also shows that a failed write
        // can be tried again with the same result.
        for (WriteStyle style : {WriteStyle::Compact, WriteStyle::Indented}) {
            try {
                doc.Write(style);
                FAIL() << "written";
            } catch (const WriteError &e) {
                EXPECT_STREQ(e.what(), "write JSON error: nan or inf number is not allowed");
            }
        }
    }
}

// Covers move construction and then move assignment onto a document that already exists; the
// member must survive both.
TEST(MutableDocument, MovedDocumentKeepsItsMembers) {
    MutableDocument a;
    a.Root().AddInt("n", 1);
    MutableDocument b(std::move(a));
    MutableDocument c;
    c = std::move(b);
    EXPECT_EQ(c.Write(), R"({"n":1})");
}

}  // namespace
}  // namespace libzel::json
