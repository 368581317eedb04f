/*
 * Evaluates small polynomials at given variable values and checks both the number returned and the
 * warnings raised on the way. A test builds its variables first, then a polynomial over them and a
 * table of values indexed by variable id, and passes both to Evaluate or PartialEvaluate. Evaluate
 * gives a number, filling gaps from a default or from the variable's own fallback, while
 * PartialEvaluate leaves variables without a value in the result. Fixtures built on WarningCapture
 * read the messages from `warnings`, which keeps growing through a test until it is cleared. Many
 * results are compared exactly, so the expected expressions follow the order of the arithmetic.
 */
#include "libzel/poly/evaluate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/values.hpp"
#include "poly_support.hpp"
#include "warning_capture.hpp"
#include "../shared_constants.hpp"

namespace libzel {
namespace {

using testing::MakeAllocator;
using testing::MakeRealAllocator;
using testing::OutOfBounds;
using testing::TermPoly;
using testing::Var;

using testing::operator*;


// A sparse-form polynomial of degree <= 2 from (row, col, c) terms, the none
// id standing for "no variable".
Poly Sparse(const std::shared_ptr<VariableAllocator> &allocator,
            const std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> &terms) {
    // The none id is the number of variables, one past the last valid id, so all variables must be
    // allocated before this call. With three variables, (3, 2, 0.7) is the linear term 0.7 x_2 and
    // (3, 3, 1.3) is the constant 1.3.
    auto none = static_cast<std::uint32_t>(allocator->size());
    std::vector<std::uint64_t> keys;
    std::vector<double> coefficients;
    for (auto [r, c, v] : terms) {
        keys.push_back(detail::PackQuadKey(r, c));
        coefficients.push_back(v);
    }
    detail::QuadTermBlock block{keys, coefficients};
    return Poly(allocator, detail::ShareQuadCsr(detail::BuildQuadCsr({&block, 1}, none)));
}

// The value from the polynomial's terms and a plain map, nothing shared with
// the code under test.
double Reference(const Poly &p, const std::map<IndexType, double> &values) {
    double sum = 0;
    for (const auto &[key, c] : p) {
        double a = c;
        // A repeated id multiplies again, which gives powers, and an empty key leaves the bare
        // coefficient as the constant. `at` throws when an id has no value, so a gap in the map
        // fails the test instead of counting as zero.
        for (IndexType id : key) a *= values.at(id);
        sum += a;
    }
    return sum;
}

// An empty bound means the variable was allocated without that bound. `expected` is the fallback
// itself; the evaluated term is three times as large.
struct FallbackCase {
    VariableType type;
    std::optional<double> lower, upper;
    double expected;
};

class FallbackTest : public ::testing::TestWithParam<FallbackCase> {};

// The value table is empty and no default is passed, so the fallback is the sole source of a
// value. It is checked on the variable's record and again through a term with coefficient 3: an
// Integer in [2, 5] falls back to 5 and the term gives 15.
TEST_P(FallbackTest, MissingValueTakesFallback) {
    const auto &c = GetParam();
    auto allocator = std::make_shared<VariableAllocator>();
    allocator->Allocate(c.type, c.lower, c.upper);
    EXPECT_EQ(allocator->record(0).FallbackValue(), c.expected);
    EXPECT_EQ(Evaluate(TermPoly(allocator, {0}, 3.0), Values(allocator, {})), 3.0 * c.expected);
}

// A range that contains zero gives 0, as [-3, 4] does. With both bounds on one side of zero the
// upper one is taken: [2, 5] gives 5 and [-5, -2] gives -2. A single bound that excludes zero is
// itself the value, after rounding for an Integer. A Real lower bound of 1e-11 is close enough to
// zero to count as including it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FallbackTest,
    ::testing::Values(FallbackCase{VariableType::Binary, {}, {}, 0.0}, FallbackCase{VariableType::Ising, {}, {}, -1.0},
                      FallbackCase{VariableType::Integer, 2.0, 5.0, 5.0},
                      FallbackCase{VariableType::Integer, 2.0, {}, 2.0},
                      FallbackCase{VariableType::Integer, -5.0, -2.0, -2.0},
                      FallbackCase{VariableType::Integer, -3.0, 4.0, 0.0},
                      FallbackCase{VariableType::Integer, {}, -7.0, -7.0},
                      // Fractional bounds round inward, so the value stays in the domain.
                      FallbackCase{VariableType::Integer, 0.5, 3.5, 3.0},
                      FallbackCase{VariableType::Integer, 0.5, {}, 1.0},
                      FallbackCase{VariableType::Integer, -3.5, -0.5, -1.0},
                      FallbackCase{VariableType::Integer, {}, -2.5, -3.0},
                      // A bound within the tolerance of an integer is a value it takes.
                      FallbackCase{VariableType::Integer, 0.5, 2.99999999995, 2.99999999995},
                      FallbackCase{VariableType::Integer, 0.5, 2.9999999998, 2.0},
                      FallbackCase{VariableType::Integer, 3.00000000005, {}, 3.00000000005},
                      FallbackCase{VariableType::Integer, 3.0000000002, {}, 4.0},
                      FallbackCase{VariableType::Integer, {}, -2.00000000005, -2.00000000005},
                      FallbackCase{VariableType::Real, 0.5, 3.5, 3.5},
                      FallbackCase{VariableType::Real, 1e-11, {}, 0.0},
                      FallbackCase{VariableType::Real, 0.5, {}, 0.5},
                      FallbackCase{VariableType::Real, {}, -1e-11, 0.0},
                      FallbackCase{VariableType::Real, {}, -0.25, -0.25}));

class EvaluateTest : public testing::WarningCapture {};

TEST_F(EvaluateTest, EmptyAndConstantPolynomials) {
    auto allocator = MakeRealAllocator(2);
    EXPECT_EQ(Evaluate(Poly(), Values()), 0.0);
    EXPECT_EQ(Evaluate(Poly(2.5), Values()), 2.5);
    // Two variables exist but one value is given; a polynomial without terms looks up neither, so
    // the gap has no effect and raises no warning.
    EXPECT_EQ(Evaluate(Poly(allocator, 0.0), Values(allocator, {1.0})), 0.0);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(EvaluateTest, RandomPolynomialsMatchReferenceInEveryForm) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coef(-3, 3);
    const std::uint32_t n = 6;
    auto allocator = MakeRealAllocator(n);
    // The count runs from 1 to 20 against a none id of 6, so the rounds cover both evaluation
    // strategies. Repeated pairs merge when the form is built, so a round may hold fewer entries
    // than `count`.
    for (int round = 0; round < 50; ++round) {
        std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> terms;
        std::uniform_int_distribution<std::uint32_t> pick(0, n);  // n: no variable
        int count = 1 + round % 20;  // small counts use the term walk, large the per-variable pass
        for (int t = 0; t < count; ++t) {
            std::uint32_t a = pick(rng), b = pick(rng);
            // Ordering the pair gives x_a x_b and x_b x_a the same key. With n = 6, drawing 2 and
            // 6 gives (2, 6), which is swapped to (6, 2) for the linear term; drawing 6 twice
            // stays (6, 6), the constant.
            std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
            if (hi == n) std::swap(lo, hi);  // a linear term sits in the none row
            terms.emplace_back(lo, hi, coef(rng));
        }
        Poly sparse = Sparse(allocator, terms);
        Poly table = sparse;
        // Called for its effect on the copy, not for its result; the copy then stands for the
        // table form while `sparse` is evaluated as built.
        table.Expression();
        std::vector<double> by_id(n);
        std::map<IndexType, double> oracle;
        // One draw goes to both containers, so the reference and the tested code see identical
        // values.
        for (IndexType id = 0; id < n; ++id) oracle[id] = by_id[id] = coef(rng);
        Values values(allocator, by_id);
        double expected = Reference(sparse, oracle);
        EXPECT_NEAR(Evaluate(sparse, values), expected, 1e-9);
        EXPECT_NEAR(Evaluate(table, values), expected, 1e-9);
    }
    EXPECT_TRUE(warnings.empty());
}

// The comparisons are exact, so the expected values must repeat the multiplications and additions
// in the order the evaluation performs them; regrouping them could change the last bit.
TEST_F(EvaluateTest, BothSparseStrategiesAgreeBitForBit) {
    auto allocator = MakeRealAllocator(3);
    // Entries 3 = none id: term walk; the second form has 5 > 3: per-variable pass.
    Poly few = Sparse(allocator, {{0, 1, 0.1}, {3, 2, 0.7}, {3, 3, 1.3}});
    Poly many = Sparse(allocator, {{0, 1, 0.1}, {3, 2, 0.7}, {3, 3, 1.3}, {1, 2, 0.3}, {0, 0, 2.9}});
    Values values(allocator, {0.3, 1.7, -2.2});
    EXPECT_EQ(Evaluate(few, values), ((0.1 * 0.3) * 1.7) + 0.7 * -2.2 + 1.3);
    // The additions follow the entries sorted by row and then column: (0,0), (0,1), (1,2), (3,2),
    // (3,3). The entry 2.9 was given last but is summed first. A none id contributes the factor
    // 1.0, which leaves the bits unchanged.
    double sum = 0.0;
    sum = sum + ((2.9 * 0.3) * 0.3);
    sum = sum + ((0.1 * 0.3) * 1.7);
    sum = sum + ((0.3 * 1.7) * -2.2);
    sum = sum + ((0.7 * 1.0) * -2.2);
    sum = sum + ((1.3 * 1.0) * 1.0);
    EXPECT_EQ(Evaluate(many, values), sum);
}

TEST_F(EvaluateTest, DefaultFillsMissingAndIsCheckedOncePerVariable) {
    auto allocator = MakeAllocator({VariableType::Binary, VariableType::Real});
    Poly p = Var(allocator, 0) * Var(allocator, 1) + 2.0 * Var(allocator, 0) + Var(allocator, 1);
    // Binary q_0 missing, Real x_0 valued; default 0.5 does not fit q_0.
    double v = Evaluate(p, Values(allocator, {kNaN, 4.0}), 0.5);
    // The default stands in for q_0 although it is no binary value: 2 + 1 + 4 = 7. q_0 occurs in
    // two terms, yet the message below appears once.
    EXPECT_DOUBLE_EQ(v, 0.5 * 4.0 + 2.0 * 0.5 + 4.0);
    EXPECT_EQ(warnings, std::vector<std::string>{OutOfBounds("q_0", "0.5")});
    // A new call warns again.
    Evaluate(p, Values(allocator, {}), 0.5);
    // One message from each call. The Real variable is missing as well in the second call, but 0.5
    // fits it and adds no warning.
    EXPECT_EQ(warnings.size(), 2u);
}

// An infinite entry is the value; a NaN entry has none.
TEST_F(EvaluateTest, NanEntriesHaveNoValue) {
    auto allocator = MakeRealAllocator(3);
    Poly p = Var(allocator, 0) + 10.0 * Var(allocator, 1) + 100.0 * Var(allocator, 2);
    // The NaN entry takes the default 2: 1 + 10 + 200 = 211.
    EXPECT_EQ(Evaluate(p, Values(allocator, {1.0, 1.0, kNaN}), 2.0), 211.0);
    // Without a default, these unbounded Real variables fall back to 0.
    EXPECT_EQ(Evaluate(p, Values(allocator, {kNaN, kNaN, kNaN})), 0.0);
    // The default replaces the NaN alone; the infinite entry is kept and carries through the sum.
    EXPECT_EQ(Evaluate(p, Values(allocator, {kInf, 1.0, kNaN}), 2.0), kInf);
    EXPECT_EQ(Evaluate(p, Values(allocator, {1.0, -kInf, 1.0})), -kInf);
    // Past the end: no value either.
    EXPECT_EQ(Evaluate(p, Values(allocator, {1.0}), 3.0), 1.0 + 30.0 + 300.0);
}

TEST_F(EvaluateTest, OutOfBoundsValueWarnsOnceAndIsUsed) {
    auto allocator = MakeAllocator({VariableType::Binary, VariableType::Ising, VariableType::Real});
    Poly p;
    // The hundred additions share one key and merge into a single term with coefficient 1 + 2 +
    // ... + 100 = 5050.
    for (int k = 1; k <= 100; ++k) p += static_cast<double>(k) * Var(allocator, 0) * Var(allocator, 2);
    p += Var(allocator, 1);
    // Neither 2 for a Binary nor 0 for an Ising variable is in its domain. Both are used
    // unclamped, so the result is 5050 * 2 * 1 + 0 = 10100.
    double v = Evaluate(p, Values(allocator, {2.0, 0.0, 1.0}));
    EXPECT_DOUBLE_EQ(v, 5050.0 * 2.0);
    EXPECT_EQ(warnings, (std::vector<std::string>{OutOfBounds("q_0", "2"), OutOfBounds("s_0", "0")}));
}

TEST_F(EvaluateTest, PerVariablePassWarnsInIdOrder) {
    auto allocator = MakeAllocator({VariableType::Binary, VariableType::Real, VariableType::Binary});
    // Five entries over none id 3; id 2 comes first in storage order.
    Poly p = Sparse(allocator, {{3, 2, 1.0}, {0, 1, 1.0}, {1, 2, 1.0}, {3, 0, 1.0}, {3, 3, 1.0}});
    Evaluate(p, Values(allocator, {1e-12, 0.0, 7.0}), 3.0);
    EXPECT_EQ(Evaluate(p, Values(allocator, {0.0, 1.0, 1.0})), 1.0 + 0.0 + 1.0 + 0.0 + 1.0);
    // The 7 given to a Binary variable above has already raised a message. Clearing here makes the
    // exact list below cover the last call alone.
    warnings.clear();
    Evaluate(p, Values(allocator, {3.0, 0.0, 7.0}));
    // Names count within a type: id 2 is the second Binary variable and is therefore q_1, not q_2.
    EXPECT_EQ(warnings, (std::vector<std::string>{OutOfBounds("q_0", "3"), OutOfBounds("q_1", "7")}));
}

// `fits` is true when evaluation must stay silent. The value is used in either case; this table is
// about the warning alone.
struct FitCase {
    VariableType type;
    std::optional<double> lower, upper;
    double value;
    bool fits;
};

class ValueCheckTest : public testing::WarningCapture, public ::testing::WithParamInterface<FitCase> {};

TEST_P(ValueCheckTest, WarnsExactlyWhenTheValueDoesNotFit) {
    const auto &c = GetParam();
    auto allocator = std::make_shared<VariableAllocator>();
    allocator->Allocate(c.type, c.lower, c.upper);
    Evaluate(Var(allocator, 0), Values(allocator, {c.value}));
    EXPECT_EQ(warnings.empty(), c.fits);
}

// An error of 5e-11 around a domain value is accepted and one of 1e-7 is not. The tolerance works
// differently at bounds: a Real with upper bound 2 accepts 2.00000000005, while an Integer with
// lower bound 2 refuses 1.99999999995, although that value is near enough to an integer when there
// is no bound.
INSTANTIATE_TEST_SUITE_P(Tolerances, ValueCheckTest,
                         ::testing::Values(FitCase{VariableType::Binary, {}, {}, 1.00000000005, true},
                                           FitCase{VariableType::Binary, {}, {}, 1.0000001, false},
                                           FitCase{VariableType::Binary, {}, {}, -1e-11, true},
                                           FitCase{VariableType::Ising, {}, {}, -0.99999999995, true},
                                           FitCase{VariableType::Ising, {}, {}, 0.0, false},
                                           FitCase{VariableType::Integer, {}, {}, 1.99999999995, true},
                                           FitCase{VariableType::Integer, 2.0, {}, 1.99999999995, false},
                                           FitCase{VariableType::Integer, {}, {}, 1.5, false},
                                           FitCase{VariableType::Real, {}, 2.0, 2.00000000005, true},
                                           FitCase{VariableType::Real, {}, 2.0, 2.001, false},
                                           FitCase{VariableType::Real, {}, {}, kInf, true}));

class PartialEvaluateTest : public testing::WarningCapture {};

TEST_F(PartialEvaluateTest, EmptyTableReturnsThePolynomialWithItsForm) {
    auto allocator = MakeRealAllocator(2);
    Poly p = Sparse(allocator, {{0, 1, 2.0}, {2, 0, 1.0}});
    Poly q = PartialEvaluate(p, Values(allocator, {}));
    // This compares the pointers, not the contents: with nothing to substitute, the result shares
    // the stored form instead of rebuilding it.
    EXPECT_EQ(q.sparse_form(), p.sparse_form());
    EXPECT_EQ(q.allocator(), allocator);
}

TEST_F(PartialEvaluateTest, KeepsVariablesWithoutValue) {
    auto allocator = MakeRealAllocator(3);
    Poly x = Var(allocator, 0), y = Var(allocator, 1), z = Var(allocator, 2);
    Poly p = 2.0 * x * y + 3.0 * y * z + x + 5.0;
    Poly q = PartialEvaluate(p, Values(allocator, {4.0, kNaN, 1.0}));
    // With x = 4 and z = 1, 2xy becomes 8y and 3yz becomes 3y, which merge to 11y; x + 5 becomes
    // 9. The NaN keeps y as a variable.
    EXPECT_TRUE(q == 11.0 * y + 9.0);
    EXPECT_EQ(q.allocator(), allocator);
    // An infinite entry is substituted like any value.
    Poly r = PartialEvaluate(p, Values(allocator, {4.0, kNaN, kInf}));
    // The y terms merge to 8 + inf, one infinite coefficient, and the constant stays apart as 9.
    EXPECT_EQ(r.size(), 2u);
    EXPECT_EQ(r.GetConstantTerm(), 9.0);
    EXPECT_EQ(Evaluate(r, Values(allocator, {0.0, 1.0, 0.0})), kInf);
}

TEST_F(PartialEvaluateTest, AllValuesGiveConstantThatKeepsAllocator) {
    auto allocator = MakeRealAllocator(2);
    Poly p = 2.0 * Var(allocator, 0) * Var(allocator, 1) + 1.0;
    Poly q = PartialEvaluate(p, Values(allocator, {3.0, 0.5}));
    EXPECT_EQ(q.size(), 1u);
    // 2 * 3 * 0.5 + 1 = 4. The result has no variables left but must still carry the allocator, so
    // that it can be combined with others of the same model.
    EXPECT_EQ(q.GetConstantTerm(), 4.0);
    EXPECT_EQ(q.allocator(), allocator);
}

TEST_F(PartialEvaluateTest, NearZeroFactorRemovesTheWholeTerm) {
    auto allocator = MakeRealAllocator(3);
    Poly p = 1e12 * Var(allocator, 0) * Var(allocator, 1) * Var(allocator, 2) + Var(allocator, 2);
    // 1e12 * 1e-11 is 10, but 1e-11 itself counts as zero.
    Poly q = PartialEvaluate(p, Values(allocator, {1e-11, 1e-22, kNaN}));
    EXPECT_TRUE(q == Var(allocator, 2));
    // The product passing through the tolerance removes the term as well.
    Poly r = PartialEvaluate(TermPoly(allocator, {0, 1}, 1e-5), Values(allocator, {1e-6, 1e12}));
    // 1e-5 * 1e-6 = 1e-11 lies within the tolerance, so the term is dropped before the factor 1e12
    // could bring it back up to 10. Neither value is near zero by itself.
    EXPECT_EQ(r.size(), 0u);
}

TEST_F(PartialEvaluateTest, WarnsAtEveryOccurrence) {
    auto allocator = MakeAllocator({VariableType::Binary, VariableType::Real});
    Poly p;
    // The ten additions leave two terms: q_0 x_0 with 1 + 2 + 3 + 4 + 5 = 15 and q_0 with 10 + 11
    // + 12 + 13 + 14 = 60.
    for (int k = 0; k < 5; ++k) p += TermPoly(allocator, {0, 1}, 1.0 + k) + TermPoly(allocator, {0}, 10.0 + k);
    // The table ends after id 0, so x_0 has no value and stays. Unlike Evaluate, which warns once
    // for a variable, this warns for each term that holds the bad value.
    Poly q = PartialEvaluate(p, Values(allocator, {2.0}));
    EXPECT_EQ(warnings.size(), 2u);  // two terms hold q_0 after merging
    for (const auto &w : warnings) EXPECT_EQ(w, OutOfBounds("q_0", "2"));
    EXPECT_TRUE(q == 2.0 * 15.0 * Var(allocator, 1) + Poly(2.0 * 60.0));
}

// Allocators are compared by identity: `a` and `b` describe the same variables and are still
// refused together. A null allocator, as a plain constant has, goes with any other.
TEST(CheckSameAllocator, RefusesOnlyTwoDifferentAllocators) {
    auto a = MakeRealAllocator(1), b = MakeRealAllocator(1);
    EXPECT_NO_THROW(CheckSameAllocator(a, a));
    EXPECT_NO_THROW(CheckSameAllocator(a, nullptr));
    EXPECT_NO_THROW(CheckSameAllocator(nullptr, b));
    try {
        CheckSameAllocator(a, b);
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "arithmetic operation between polynomials with different variable allocator is invalid");
    }
}

}  // namespace
}  // namespace libzel
