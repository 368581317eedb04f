#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "libzel/loader/lp_expression.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/poly/variable_generator.hpp"

namespace libzel::loader::lp {
namespace {

// A polynomial as its terms in storage order, each key as the names of its
// variables and each coefficient as its bits, plus the variables in the
// order they were created, with their types.
struct Evaluated {
    std::vector<std::pair<std::vector<std::string>, std::uint64_t>> terms;
    std::vector<std::string> created;
    bool has_allocator = false;

    bool operator==(const Evaluated &) const = default;
};

// Reads `text` as one expression, with linear sums flat (a lexer with a
// name table) or as a tree (a lexer without one), and evaluates it.
Evaluated ReadAndEvaluate(const std::string &text, bool flat, bool *was_flat = nullptr) {
    NameTable names;
    Lexer lexer(text);
    if (flat) lexer.names = &names;
    ExprResult parsed = ParseExpression(lexer, 0);
    EXPECT_EQ(parsed.index(), 0U) << text;
    EXPECT_TRUE(std::holds_alternative<Eof>(lexer.current.kind)) << text;
    const Expr &expr = std::get<Expr>(parsed);
    if (was_flat != nullptr) *was_flat = std::holds_alternative<Linear>(expr.node);
    VariableGenerator generator;
    VariableTable table{generator.allocator(), names, {}, {}};
    table.Declare("b", VariableType::Binary);
    PolyResult result = Evaluate(expr, table);
    EXPECT_EQ(result.index(), 0U) << text;
    const Poly &poly = std::get<Poly>(result);
    const VariableAllocator &allocator = *generator.allocator();
    Evaluated out;
    for (const auto &[key, c] : poly) {
        std::vector<std::string> key_names;
        for (IndexType id : key) key_names.push_back(allocator.GetName(id));
        out.terms.emplace_back(std::move(key_names), std::bit_cast<std::uint64_t>(c));
    }
    for (IndexType id = 0; id < allocator.size(); ++id) {
        const auto type = static_cast<int>(allocator.record(id).type);
        out.created.push_back(allocator.GetName(id) + ":" + std::to_string(type));
    }
    out.has_allocator = poly.allocator() != nullptr;
    return out;
}

class LinearSumTest : public ::testing::TestWithParam<std::string> {};

// The flat road must give the tree's polynomial bit for bit: the same terms
// in the same order (cancelled terms leave as the table erases them), the
// same variables created in the same order, the same allocator.
TEST_P(LinearSumTest, EqualsTheTree) {
    bool was_flat = false;
    const Evaluated flat = ReadAndEvaluate(GetParam(), true, &was_flat);
    EXPECT_TRUE(was_flat) << GetParam();
    EXPECT_EQ(flat, ReadAndEvaluate(GetParam(), false)) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Lp, LinearSumTest,
    ::testing::Values("x", "3 x", "- x", "+ x", "-3 x", "- 3 x", "+ 3 x", "5", "- 5", "-5", "0", "x + y - x",
                    "x - x + x", "x - x", "3 x - 3 x + y", "x + 2 y + 3 z - 2 y + 1 - 1", "- x - - 3 y + + 2 z",
                    "x - -3 y", "0 x + 1e-11 y + 5", "1e-11 + x", "-0 x + y", "2 - 2", "b + 2 b - 3 b + b",
                    "x + 0.1 x + 0.2 x - 0.3 x", "inf x - inf x", "1e308 x + 1e308 x",
                    // Past eight terms the table has buckets; erasing moves the last term into the gap.
                    "a + b + c + d + e + f + g + h + i + j + k - c + c - a + l",
                    "a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 - a1 - a2 - a3 + a1 + 2 a5 - 3 a5 + a5"));

class TreeOnlyTest : public ::testing::TestWithParam<std::string> {};

// Anything but signed terms is left to the tree, the lexer untouched.
TEST_P(TreeOnlyTest, IsNotReadFlat) {
    NameTable names;
    Lexer lexer(GetParam());
    lexer.names = &names;
    const Lexer before = lexer;
    EXPECT_FALSE(TryParseLinear(lexer).has_value()) << GetParam();
    EXPECT_EQ(lexer.current.rest.data(), before.current.rest.data()) << GetParam();
    bool was_flat = true;
    const Evaluated tree = ReadAndEvaluate(GetParam(), true, &was_flat);
    EXPECT_FALSE(was_flat) << GetParam();
    EXPECT_EQ(tree, ReadAndEvaluate(GetParam(), false)) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Lp, TreeOnlyTest,
                         ::testing::Values("3 x * y + z", "x + y * 2", "[x + y] ^ 2", "x + [y]", "3 4 + x", "x + 3 4",
                                         "x / 2", "2 x ^ 2", "x + 3 -4", "x ^ 2 + y", "- [x]", "2 [x + y]"));

// The table keeps its own copies of the names, so the text they were read
// from may go; frozen, it keeps them by number and takes no new name.
TEST(NameTableTest, KeepsItsNamesWithoutTheTextAndFreezes) {
    NameTable names;
    {
        std::string text = "x1 y22 x1 a_long_name_of_many_bytes";
        EXPECT_EQ(names.Intern(std::string_view(text).substr(0, 2)), 0u);
        EXPECT_EQ(names.Intern(std::string_view(text).substr(3, 3)), 1u);
        EXPECT_EQ(names.Intern(std::string_view(text).substr(7, 2)), 0u);
        EXPECT_EQ(names.Intern(std::string_view(text).substr(10)), 2u);
        text.assign(text.size(), '#');
    }
    const std::vector<std::string> expected = {"x1", "y22", "a_long_name_of_many_bytes"};
    for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(names.name(k), expected[k]);
    EXPECT_EQ(names.Intern("y22"), 1u);
    names.Freeze();
    EXPECT_EQ(names.size(), 3u);
    for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(names.name(k), expected[k]);
    try {
        names.Intern("z");
        ADD_FAILURE() << "no throw";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "a name interned after the name table was frozen");
    }
}

}  // namespace
}  // namespace libzel::loader::lp
