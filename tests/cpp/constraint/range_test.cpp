/*
 * Checks the estimate of the least and greatest value of a polynomial, which comes back as a pair
 * or as nothing. Hand-picked polynomials fix the result for the variable types and for bounded,
 * unbounded and non-finite input, while random ones are compared with the extremes found by trying
 * assignments. The degrees per variable type and the beam search for binary polynomials are also
 * tested on their own. The RangeTest cases capture warnings as well, since a missing result can
 * come with one.
 */
#include "libzel/constraint/range.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "../poly/poly_support.hpp"
#include "../poly/warning_capture.hpp"
#include "brute_force.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "../shared_constants.hpp"

namespace libzel {
namespace {

using detail::DegreeArray;
using detail::EstimateRange;
using testing::MakeAllocator;
using testing::TermPoly;
using testing::Var;

using testing::operator*;


using RangeTest = testing::WarningCapture;

// An allocator with a single variable at index 0; std::nullopt leaves that side unbounded.
std::shared_ptr<VariableAllocator> Bounded(VariableType type, std::optional<double> lo, std::optional<double> hi) {
    auto allocator = std::make_shared<VariableAllocator>();
    allocator->Allocate(type, lo, hi);
    return allocator;
}

TEST_F(RangeTest, ExamplesOfEveryPath) {
    auto b = MakeAllocator({VariableType::Binary, VariableType::Binary, VariableType::Binary});
    EXPECT_EQ(EstimateRange(2.0 * Var(b, 0) + -3.0 * Var(b, 1) + 1.0), std::make_pair(-2.0, 3.0));
    // Taken term by term this would be -1..1, but q0 q1 - q0 cannot exceed 0, as the product is 1
    // only where q0 is 1 too.
    EXPECT_EQ(EstimateRange(Var(b, 0) * Var(b, 1) + -1.0 * Var(b, 0)), std::make_pair(-1.0, 0.0));

    auto s = MakeAllocator({VariableType::Ising, VariableType::Ising, VariableType::Ising});
    // An Ising product is -1 or 1, so the terms swing by 2 and 1 around the constant 1: 1 - 3 and
    // 1 + 3.
    EXPECT_EQ(EstimateRange(2.0 * (Var(s, 0) * Var(s, 1)) + -1.0 * Var(s, 2) + 1.0), std::make_pair(-2.0, 4.0));

    // The bounds tighten to the integers 1 and 10, which give 3 - 2 = 1 and 30 - 2 = 28.
    auto n = Bounded(VariableType::Integer, 0.5, 10.7);
    EXPECT_EQ(EstimateRange(3.0 * Var(n, 0) + -2.0), std::make_pair(1.0, 28.0));
    auto free_n = Bounded(VariableType::Integer, std::nullopt, std::nullopt);
    // An unbounded variable gives a pair of infinities, not a missing result.
    EXPECT_EQ(EstimateRange(3.0 * Var(free_n, 0) + -2.0), std::make_pair(-kInf, kInf));

    auto xy = std::make_shared<VariableAllocator>();
    xy->Allocate(VariableType::Real, -1.0, 2.0);
    xy->Allocate(VariableType::Real, 0.0, 3.0);
    xy->Allocate(VariableType::Real, std::nullopt, std::nullopt);
    xy->Allocate(VariableType::Real, 0.0, 1.0);
    // A square is read as such: over -1..2 it is 0..4, where the product of two independent
    // factors would reach down to -2.
    EXPECT_EQ(EstimateRange(Var(xy, 0) * Var(xy, 0)), std::make_pair(0.0, 4.0));
    EXPECT_EQ(EstimateRange(2.0 * (Var(xy, 0) * Var(xy, 1))), std::make_pair(-6.0, 12.0));
    // 0 * inf is 0 by the zero rule, so no NaN.
    EXPECT_EQ(EstimateRange(Var(xy, 3) * Var(xy, 2)), std::make_pair(-kInf, kInf));

    auto mixed = MakeAllocator({VariableType::Binary, VariableType::Ising});
    EXPECT_EQ(EstimateRange(Var(mixed, 0) + Var(mixed, 1)), std::make_pair(-1.0, 2.0));

    EXPECT_EQ(EstimateRange(Poly()), std::make_pair(0.0, 0.0));
    EXPECT_EQ(EstimateRange(Poly(2.5)), std::make_pair(2.5, 2.5));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(RangeTest, HighOrderOutsideBinaryAndIsingWarnsAndGivesNothing) {
    auto r = MakeAllocator({VariableType::Real, VariableType::Real, VariableType::Real});
    EXPECT_EQ(EstimateRange(Var(r, 0) * Var(r, 1) * Var(r, 2)), std::nullopt);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "estimating min and max value for high-order polynomials of integer or real variables is currently NOT "
              "supported");

    auto b = MakeAllocator({VariableType::Binary, VariableType::Binary, VariableType::Binary});
    EXPECT_EQ(EstimateRange(Var(b, 0) * Var(b, 1) * Var(b, 2)), std::make_pair(0.0, 1.0));
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(RangeTest, NonFiniteCoefficientLeavesTheLinearShortcut) {
    auto b = MakeAllocator({VariableType::Binary, VariableType::Binary});
    const Poly p = kInf * Var(b, 0) + -3.0 * Var(b, 1);
    // The shortcut refuses the infinite coefficient by returning nothing, so the estimate has to
    // go on to another method.
    EXPECT_EQ(detail::EstimateLinearBinaryRange(p), std::nullopt);
    // The beam search then meets the infinite coefficient uncovered.
    EXPECT_EQ(EstimateRange(p), std::nullopt);
    // The NaN stays inside: EstimateRange turns it into an empty result, not into a pair of NaNs.
    EXPECT_TRUE(std::isnan(detail::EstimateBinaryMin(p, 10)));
    EXPECT_EQ(EstimateRange(kNaN * Var(b, 0) + 1.0), std::nullopt);
}

struct DegreeCase {
    const char *name;
    std::vector<VariableType> types;
    // One list of variable indices per term, with repeats as powers; an empty list is a constant.
    std::vector<std::vector<IndexType>> keys;
    // In the order binary, Ising, integer, real.
    DegreeArray expected;
};

class DegreeTest : public ::testing::TestWithParam<DegreeCase> {};

TEST_P(DegreeTest, HighestDegreePerType) {
    const DegreeCase &c = GetParam();
    auto allocator = MakeAllocator(c.types);
    Poly p;
    for (const auto &key : c.keys) p += TermPoly(allocator, Symbols(std::span<const IndexType>(key)), 1.5);
    EXPECT_EQ(detail::GetDegreePerVariableType(p), c.expected);
}

const std::vector<VariableType> kSixBinary(6, VariableType::Binary);

// A type's entry is the full degree of the largest term it occurs in, not its own power: an
// integer squared times a real gives 3 for both. In Mixed, the product of an Ising and an integer
// variable gives 2 for each, and the binary stays at 1. Six binary factors are capped at 5, and a
// constant counts for no type.
INSTANTIATE_TEST_SUITE_P(
    Cases, DegreeTest,
    ::testing::Values(DegreeCase{"IntegerSquareTimesReal",
                                 {VariableType::Integer, VariableType::Real},
                                 {{0, 0, 1}},
                                 {0, 0, 3, 3}},
                      DegreeCase{"SixBinaryCapped", kSixBinary, {{0, 1, 2, 3, 4, 5}}, {5, 0, 0, 0}},
                      DegreeCase{"Constant", {VariableType::Binary}, {{}}, {0, 0, 0, 0}},
                      DegreeCase{"Mixed", {VariableType::Binary, VariableType::Ising, VariableType::Integer},
                                 {{0}, {1, 2}, {}},
                                 {1, 2, 2, 0}}),
    [](const auto &info) { return info.param.name; });

TEST(RangeSparseFormTest, DegreesAndRangeReadTheSparseForm) {
    auto b = MakeAllocator({VariableType::Binary, VariableType::Binary, VariableType::Ising});
    // Rows: q0 * q1 (2.0), then the none row: -1.0 * s2 and the constant 0.5.
    const Poly p = testing::SparsePoly(b, {0, 3}, {0, 1, 3}, {1, 2, 3}, {2.0, -1.0, 0.5}, 3);
    // Guards the premise: with the polynomial held in another form, the checks below could pass
    // without touching the sparse path.
    ASSERT_TRUE(p.sparse_form());
    // q0 * q1 gives 2 for binary and s2 gives 1 for Ising. The range below adds 0..2, -1..1 and
    // 0.5.
    EXPECT_EQ(detail::GetDegreePerVariableType(p), (DegreeArray{2, 1, 0, 0}));
    // Binary mixed with Ising: term by term.
    EXPECT_EQ(EstimateRange(p), std::make_pair(-0.5, 3.5));
}

// Random polynomials over a few variables against every assignment.
struct RandomRangeCase {
    const char *name;
    std::vector<VariableType> types;
    int max_degree;
    bool exact;  // the estimate is the true (min, max)
};

class RandomRangeTest : public ::testing::TestWithParam<RandomRangeCase> {};

TEST_P(RandomRangeTest, ExactOrEnclosingAgainstBruteForce) {
    const RandomRangeCase &c = GetParam();
    // The fixed seed lets a failing round, whose number is printed with the check, be run again.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coefficient(-6, 6);
    for (int round = 0; round < 60; ++round) {
        auto allocator = std::make_shared<VariableAllocator>();
        for (VariableType t : c.types) {
            const bool bounded = t == VariableType::Integer || t == VariableType::Real;
            allocator->Allocate(t, bounded ? std::optional<double>(-2.0) : std::nullopt,
                                bounded ? std::optional<double>(3.0) : std::nullopt);
        }
        const IndexType n = static_cast<IndexType>(c.types.size());
        std::uniform_int_distribution<IndexType> id(0, n - 1);
        std::uniform_int_distribution<int> degree(0, c.max_degree);
        Poly p;
        for (int t = 0; t < 5; ++t) {
            std::vector<IndexType> key;
            for (int k = degree(rng); k > 0; --k) key.push_back(id(rng));
            Poly term(allocator, 0.5 * coefficient(rng));
            for (IndexType v : key) term *= Var(allocator, v);
            p += term;
        }
        const LhsRange range = EstimateRange(p);
        // The cases keep integer and real variables to degree 2, since a higher order can give no
        // range and would stop here.
        ASSERT_TRUE(range);
        double min = kInf, max = -kInf;
        testing::ForEachAssignment(*allocator, n, [&](const std::vector<double> &values) {
            const double v = testing::ValueAt(p, values);
            min = std::min(min, v);
            max = std::max(max, v);
        });
        if (c.exact) {
            EXPECT_DOUBLE_EQ(range->first, min) << round;
            EXPECT_DOUBLE_EQ(range->second, max) << round;
        } else {
            // An estimate may be wider than the true range but not narrower; 1e-9 allows for
            // rounding in the sums.
            EXPECT_LE(range->first, min + 1e-9) << round;
            EXPECT_GE(range->second, max - 1e-9) << round;
        }
    }
}

// The linear cases are exact because each variable can go to its own best value. Terms that share
// variables cannot: s0 + s1 + s0 s1 is at least -1, while its terms taken apart add up to -3.
INSTANTIATE_TEST_SUITE_P(
    Cases, RandomRangeTest,
    ::testing::Values(
        RandomRangeCase{"LinearBinary", std::vector<VariableType>(5, VariableType::Binary), 1, true},
        RandomRangeCase{"LinearIsing", std::vector<VariableType>(5, VariableType::Ising), 1, true},
        RandomRangeCase{"IsingAnyDegree", std::vector<VariableType>(4, VariableType::Ising), 3, false},
        RandomRangeCase{"QuadraticInteger", {VariableType::Integer, VariableType::Integer, VariableType::Binary}, 2,
                        false},
        RandomRangeCase{"QuadraticReal", {VariableType::Real, VariableType::Real, VariableType::Ising}, 2, false},
        RandomRangeCase{"MixedSpins", {VariableType::Binary, VariableType::Ising, VariableType::Binary}, 2, false}),
    [](const auto &info) { return info.param.name; });

// The beam search over binary polynomials is exact while every subset of
// terms fits the beam (3 terms: 8 states for a width of 10).
TEST(BeamSearchTest, ExactWhenEveryStateFits) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coefficient(-5, 5);
    for (int round = 0; round < 200; ++round) {
        const IndexType n = 6;
        auto allocator = MakeAllocator(std::vector<VariableType>(n, VariableType::Binary));
        std::uniform_int_distribution<IndexType> id(0, n - 1);
        Poly p(allocator, 1.0 * coefficient(rng));
        for (int t = 0; t < 3; ++t) {
            // The three indices may coincide, so a monomial has one to three different variables,
            // and two terms may merge into one; 8 states are thus an upper limit.
            const Poly monomial = Var(allocator, id(rng)) * Var(allocator, id(rng)) * Var(allocator, id(rng));
            p += (1.0 * coefficient(rng)) * monomial;
        }
        double min = kInf, max = -kInf;
        testing::ForEachAssignment(*allocator, n, [&](const std::vector<double> &values) {
            const double v = testing::ValueAt(p, values);
            min = std::min(min, v);
            max = std::max(max, v);
        });
        EXPECT_DOUBLE_EQ(detail::EstimateBinaryMin(p, 10), min) << round;
        EXPECT_DOUBLE_EQ(detail::EstimateBinaryMax(p, 10), max) << round;
    }
}

// With more competing states than the width the estimate is no bound: a
// beam of one keeps the subset {-q0, -q1, -10 q2 q3} (value -12), which no
// assignment confirms (its variables also pick up 5 q2), so its optimistic
// value comes out; a beam of 10 confirms the true minimum -7.
TEST(BeamSearchTest, NarrowBeamGivesTheLastCandidate) {
    auto b = MakeAllocator(std::vector<VariableType>(4, VariableType::Binary));
    const Poly p = -1.0 * Var(b, 0) + -1.0 * Var(b, 1) + 5.0 * Var(b, 2) + -10.0 * (Var(b, 2) * Var(b, 3));
    EXPECT_DOUBLE_EQ(detail::EstimateBinaryMin(p, 1), -12.0);
    // With all four variables at 1 the sum is -1 - 1 + 5 - 10 = -7; with q2 at 0 the best is -2.
    EXPECT_DOUBLE_EQ(detail::EstimateBinaryMin(p, 10), -7.0);
}

}  // namespace
}  // namespace libzel
