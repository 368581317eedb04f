/*
 * Pins the edges of the tolerance comparisons as exact doubles. Tables of inputs and expected
 * answers run through parameterized tests, and several rows just past an edge use the adjacent
 * double, so a small change of rounding, or of <= to <, fails a row. The tables write edges as
 * decimal literals, and the compile-time checks tie three of those to the sums with
 * kZeroTolerance.
 */
#include "libzel/poly/tolerance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include "../shared_constants.hpp"

namespace libzel::testing {
namespace {

// The predicates replaced comparisons written with these literals; the sums
// must round to the same doubles for the results to stay bit for bit.
static_assert(1.0 + kZeroTolerance == 1.0000000001);
static_assert(-1.0 + kZeroTolerance == -0.9999999999);
static_assert(0.0 + kZeroTolerance == 1e-10);


// The adjacent double is the tightest probe there is: a row built with it fails as soon as the
// edge moves outward by one step.
double Above(double x) { return std::nextafter(x, kInf); }
double Below(double x) { return std::nextafter(x, -kInf); }

struct NearCase {
    double x;
    double target;
    bool near;
};

class Near : public ::testing::TestWithParam<NearCase> {};

TEST_P(Near, BothEndsCountAndNothingPastThem) {
    const auto &c = GetParam();
    EXPECT_EQ(IsNear(c.x, c.target), c.near) << c.x << " near " << c.target;
    // A rounded sum need not treat both operands alike, so the edges are tried in both directions.
    EXPECT_EQ(IsNear(c.target, c.x), c.near) << "not symmetric";
}

// The infinite row rules out a test by difference, since inf - inf is NaN and compares false. NaN
// is near nothing, itself included.
INSTANTIATE_TEST_SUITE_P(
    Table, Near,
    ::testing::ValuesIn(std::vector<NearCase>{
        {1.0, 1.0, true},
        {1.0000000001, 1.0, true},
        {Above(1.0000000001), 1.0, false},
        {1.0 - 1e-10, 1.0, true},
        {0.9999999998, 1.0, false},
        {1e-10, 0.0, true},
        {Above(1e-10), 0.0, false},
        {-1e-10, 0.0, true},
        {Below(-1e-10), 0.0, false},
        {-0.9999999999, -1.0, true},
        {Above(-0.9999999999), -1.0, false},
        {-1.0000000001, -1.0, true},
        {3.5, 3.5, true},
        {kInf, kInf, true},  // inf + 1e-10 is inf
        {kNaN, 0.0, false},
        {kNaN, kNaN, false},
    }));

struct ValueCase {
    double x;
    bool zero;
    bool integer;
};

class ZeroAndInteger : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ZeroAndInteger, MatchTheTable) {
    const auto &c = GetParam();
    EXPECT_EQ(IsWithinZeroTolerance(c.x), c.zero) << c.x;
    EXPECT_EQ(IsNearInteger(c.x), c.integer) << c.x;
}

// 3.0 - 5e-11 has floor 2, so the integer test must also reach the integer above. 2.0 + 1e-9 is
// ten tolerances away from 2 and fails.
INSTANTIATE_TEST_SUITE_P(Table, ZeroAndInteger,
                         ::testing::ValuesIn(std::vector<ValueCase>{
                             {0.0, true, true},
                             {-0.0, true, true},
                             {1e-10, true, true},
                             {-1e-10, true, true},
                             {Above(1e-10), false, false},
                             {Below(-1e-10), false, false},
                             {2.5, false, false},
                             {2.0 + 5e-11, false, true},
                             {3.0 - 5e-11, false, true},
                             {-7.0, false, true},
                             {2.0 + 1e-9, false, false},
                             {kInf, false, true},  // floor(inf) + 1e-10 is inf
                             {kNaN, false, false},
                         }));

struct BoundCase {
    double x;
    double bound;
    bool at_least;
    bool at_most;
};

class Bounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(Bounds, AllowTheToleranceOnTheFarSide) {
    const auto &c = GetParam();
    EXPECT_EQ(IsAtLeastWithinTolerance(c.x, c.bound), c.at_least) << c.x << " >= " << c.bound;
    EXPECT_EQ(IsAtMostWithinTolerance(c.x, c.bound), c.at_most) << c.x << " <= " << c.bound;
}

INSTANTIATE_TEST_SUITE_P(Table, Bounds,
                         ::testing::ValuesIn(std::vector<BoundCase>{
                             {1.0, 1.0, true, true},
                             {0.9999999999, 1.0, true, true},
                             {0.9999999998, 1.0, false, true},
                             {1.0000000001, 1.0, true, true},
                             {1.0000000002, 1.0, true, false},
                             {-5.0, -5.0, true, true},
                             {kNaN, 0.0, false, false},
                         }));

}  // namespace
}  // namespace libzel::testing
