/*
 * Checks the two ways of replacing variables: SubstituteValues puts in numbers, and Substitute
 * puts in whole polynomials. Numbers and Replacements build the id-keyed tables that the two take.
 * The number tests also read the captured warnings, which report values outside a variable's
 * bounds. The polynomial tests cover simultaneous replacement, the rules for repeated variables
 * and the match of allocators, and end with a comparison against plain evaluation.
 */
#include "libzel/poly/substitute.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "libzel/poly/evaluate.hpp"
#include "libzel/poly/values.hpp"
#include "poly_support.hpp"
#include "warning_capture.hpp"

namespace libzel {
namespace {

using testing::MakeAllocator;
using testing::MakeRealAllocator;
using testing::OutOfBounds;
using testing::TermPoly;
using testing::Var;

using testing::operator*;

ValueTable Numbers(std::initializer_list<std::pair<IndexType, double>> items) {
    ValueTable table;
    for (auto [id, v] : items) table.try_emplace(id, v);
    return table;
}

PolyTable Replacements(std::initializer_list<std::pair<IndexType, Poly>> items) {
    PolyTable table;
    for (const auto &[id, p] : items) table.try_emplace(id, p);
    return table;
}

class SubstituteValuesTest : public testing::WarningCapture {};

// 2 x0 x1 + x0 in sparse form.
Poly SparseSample(const std::shared_ptr<VariableAllocator> &allocator) {
    // The arguments are row ids, row offsets, column ids, values and the none id. Row 0 holds
    // column 1 with 2.0, giving 2 x0 x1; the none row 2 holds column 0 with 1.0, giving x0.
    return testing::SparsePoly(allocator, {0, 2}, {0, 1, 2}, {1, 0}, {2.0, 1.0}, 2);
}

TEST_F(SubstituteValuesTest, EmptyTableSharesTheSparseForm) {
    auto allocator = MakeRealAllocator(2);
    Poly p = SparseSample(allocator);
    // Compares the forms themselves, not their terms: an equal but rebuilt form would fail.
    EXPECT_EQ(p.SubstituteValues({}).sparse_form(), p.sparse_form());
}

TEST_F(SubstituteValuesTest, UnrelatedTableGivesEqualPolynomialInMapForm) {
    auto allocator = MakeRealAllocator(3);
    // Variable 2 exists in the allocator but not in p, so the table is not empty and yet replaces
    // nothing. The none id is 3 here because 2 is a real variable.
    Poly p = testing::SparsePoly(allocator, {0, 3}, {0, 1, 2}, {1, 0}, {2.0, 1.0}, 3);
    Poly q = p.SubstituteValues(Numbers({{2, 5.0}}));
    EXPECT_FALSE(q.sparse_form());
    EXPECT_TRUE(q == p);
}

TEST_F(SubstituteValuesTest, ZeroRemovesTermsAndAllValuesGiveAConstant) {
    auto allocator = MakeRealAllocator(2);
    Poly x = Var(allocator, 0), y = Var(allocator, 1);
    Poly p = 3.0 * x * y + 2.0 * x + y + 1.0;
    // With x = 0 both 3xy and 2x vanish.
    EXPECT_TRUE(p.SubstituteValues(Numbers({{0, 0.0}})) == y + 1.0);
    Poly c = p.SubstituteValues(Numbers({{0, 2.0}, {1, -1.0}}));
    EXPECT_EQ(c.size(), 1u);
    // With x = 2 and y = -1 the terms give -6, 4, -1 and 1, in total -2. These numbers are exact
    // in binary, so no tolerance is needed.
    EXPECT_EQ(c.GetConstantTerm(), -6.0 + 4.0 - 1.0 + 1.0);
    // The result has no variables left but must still belong to the allocator of p.
    EXPECT_EQ(c.allocator(), allocator);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(SubstituteValuesTest, OutOfBoundsWarnsPerOccurrenceAndIsUsed) {
    auto allocator = MakeAllocator({VariableType::Binary, VariableType::Ising, VariableType::Real});
    Poly q = Var(allocator, 0), s = Var(allocator, 1), x = Var(allocator, 2);
    Poly p = 4.0 * q * x + 2.0 * q + 6.0 * s * x + s;
    // q = 0.5 turns 4qx into 2x and 2q into 1, and s = 0 removes the other two terms. Each
    // variable stands in two terms and so warns twice, even where its term vanishes.
    Poly r = p.SubstituteValues(Numbers({{0, 0.5}, {1, 0.0}}));
    EXPECT_TRUE(r == 2.0 * x + 1.0);
    EXPECT_EQ(warnings, (std::vector<std::string>{OutOfBounds("q_0", "0.5"), OutOfBounds("q_0", "0.5"),
                                                  OutOfBounds("s_0", "0"), OutOfBounds("s_0", "0")}));
}

TEST_F(SubstituteValuesTest, IntegerBoundsAreExactRealBoundsTolerant) {
    auto allocator = std::make_shared<VariableAllocator>();
    allocator->Allocate(VariableType::Integer, {}, 3.0);
    allocator->Allocate(VariableType::Real, {}, 3.0);
    // The value is 5e-11 above the limit 3: the integer variable must warn, and the real one must
    // accept it.
    Var(allocator, 0).SubstituteValues(Numbers({{0, 3.00000000005}}));
    EXPECT_EQ(warnings, std::vector<std::string>{OutOfBounds("n_0", "3.00000000005")});
    // Captured warnings pile up within a test, so the first one has to go before the check for
    // none.
    warnings.clear();
    Var(allocator, 1).SubstituteValues(Numbers({{1, 3.00000000005}}));
    EXPECT_TRUE(warnings.empty());
}

struct TypeCase {
    VariableType y_type;
    std::vector<std::vector<IndexType>> expected_keys;  // of 5 * x * y with x -> y
};

class ReplaceByVariableTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ReplaceByVariableTest, ProductFollowsTheMonomialRules) {
    auto allocator = MakeAllocator({VariableType::Real, GetParam().y_type});
    Poly x = Var(allocator, 0), y = Var(allocator, 1);
    Poly r = Substitute(5.0 * x * y, Replacements({{0, y}}));
    // Stops the test unless there is exactly one term, so that FrontTerm below has the only term
    // to return.
    ASSERT_EQ(r.size(), 1u);
    auto [key, c] = r.FrontTerm();
    EXPECT_EQ(std::vector<IndexType>(key.begin(), key.end()), GetParam().expected_keys[0]);
    EXPECT_EQ(c, 5.0);
}

// Putting y for x in 5xy gives 5yy. For Binary yy is y, hence the key {1}; for Ising yy is 1,
// hence the empty key of a constant; Integer and Real keep both factors. The {{}} is a list
// holding one empty key, not an empty list.
INSTANTIATE_TEST_SUITE_P(Types, ReplaceByVariableTest,
                         ::testing::Values(TypeCase{VariableType::Binary, {{1}}}, TypeCase{VariableType::Ising, {{}}},
                                           TypeCase{VariableType::Integer, {{1, 1}}},
                                           TypeCase{VariableType::Real, {{1, 1}}}));

TEST(Substitute, SimultaneousSwapAndSelfReference) {
    auto allocator = MakeRealAllocator(2);
    Poly x = Var(allocator, 0), y = Var(allocator, 1);
    // Done one after the other, x -> y would give 3y and y -> x would then give 3x. The swap is
    // right only if both replacements read the original terms.
    EXPECT_TRUE(Substitute(x + 2.0 * y, Replacements({{0, y}, {1, x}})) == y + 2.0 * x);
    // The x inside the replacement is not replaced again, which would otherwise never end.
    EXPECT_TRUE(Substitute(2.0 * x, Replacements({{0, x + 1.0}})) == 2.0 * x + 2.0);
}

TEST(Substitute, SquaredIntegerExpandsEveryOccurrence) {
    auto allocator = MakeAllocator({VariableType::Integer, VariableType::Integer});
    Poly x = Var(allocator, 0), y = Var(allocator, 1);
    // The key of x * x holds id 0 twice, and both places get y + 1, so the result is (y + 1)(y +
    // 1).
    EXPECT_TRUE(Substitute(x * x, Replacements({{0, y + 1.0}})) == y * y + 2.0 * y + 1.0);
}

TEST(Substitute, ZeroAndConstantReplacements) {
    auto allocator = MakeRealAllocator(2);
    Poly x = Var(allocator, 0), y = Var(allocator, 1);
    // An empty polynomial counts as zero, so 3xy disappears and y is left.
    EXPECT_TRUE(Substitute(3.0 * x * y + y, Replacements({{0, Poly()}})) == y);
    Poly six = Substitute(3.0 * x, Replacements({{0, Poly(2.0)}}));
    EXPECT_TRUE(six == 6.0);
    // The replacement 2.0 was made without an allocator, so the result must take that of the
    // polynomial substituted into.
    EXPECT_EQ(six.allocator(), allocator);
    // Constants are taken as they are: no value check.
    EXPECT_TRUE(Substitute(x, Replacements({{1, Poly(7.0)}})) == x);
}

TEST(Substitute, EmptyTableSharesTheSparseForm) {
    auto allocator = MakeRealAllocator(2);
    Poly p = SparseSample(allocator);
    // Without this check two null pointers would compare equal and the test would pass with no
    // form to share.
    ASSERT_TRUE(p.sparse_form());
    EXPECT_EQ(Substitute(p, {}).sparse_form(), p.sparse_form());
}

TEST(Substitute, ForeignReplacementFailsOnlyWhenItsVariableOccurs) {
    auto mine = MakeRealAllocator(2), other = MakeRealAllocator(2);
    Poly x = Var(mine, 0), y = Var(mine, 1);
    PolyTable table = Replacements({{1, Var(other, 0)}});
    // Id 1 does not occur in x, so its foreign replacement is never used and raises nothing; x * y
    // below does use it.
    EXPECT_TRUE(Substitute(x, table) == x);
    try {
        Substitute(x * y, table);
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "arithmetic operation between polynomials with different variable allocator is invalid");
    }
    // The replacement is fine here, but the allocator passed as the third argument is not the one
    // x belongs to.
    EXPECT_THROW(Substitute(x, Replacements({{0, y}}), other), std::invalid_argument);
}

// Substituting and then evaluating equals evaluating with the replacements'
// values: a composition oracle over random polynomials of Real variables.
TEST(Substitute, RandomCompositionMatchesEvaluation) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> coef(-2, 2);
    std::uniform_int_distribution<int> pick(0, 4);
    auto allocator = MakeRealAllocator(5);
    auto random_poly = [&](int terms) {
        Poly p;
        for (int t = 0; t < terms; ++t) {
            Poly term(coef(rng));
            // Picks of 0 to 4 modulo 4 give degrees 0 to 3, with 0 twice as likely. Variables may
            // repeat within a term, which exercises powers.
            for (int d = pick(rng) % 4; d > 0; --d) term = term * Var(allocator, static_cast<IndexType>(pick(rng)));
            p += term;
        }
        return p;
    };
    for (int round = 0; round < 30; ++round) {
        Poly p = random_poly(8);
        // Variables 1 and 4 stay as they are. The replacements may contain replaced variables, as
        // x3 -> x0 does, so replacing in sequence would give different results.
        PolyTable table = Replacements({{0, random_poly(3)}, {2, random_poly(2)}, {3, Var(allocator, 0)}});
        std::vector<double> point(5);
        for (double &v : point) v = coef(rng);
        Values at(allocator, point);
        std::vector<double> composed = point;
        // Evaluated at the original point, not at the partly updated `composed`, since all
        // replacements refer to the old values.
        for (const auto &[id, r] : table) composed[id] = Evaluate(r, at);
        // The two sides round in different orders, hence the tolerance.
        EXPECT_NEAR(Evaluate(Substitute(p, table), at), Evaluate(p, Values(allocator, composed)), 1e-8);
    }
}

}  // namespace
}  // namespace libzel
