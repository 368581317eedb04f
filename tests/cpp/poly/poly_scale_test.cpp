/*
 * Scales polynomials by a number through `*=` and `/` and checks which terms survive, in which
 * form and with which allocator. Coefficients that shrink to 3e-11 or less vanish here, while
 * 2e-10 stays. A sparse form is kept as long as none of its coefficients vanishes; otherwise the
 * result is a term table. Infinite and NaN coefficients stay as terms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "libzel/poly/poly.hpp"
#include "poly_support.hpp"

namespace libzel::testing {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

class PolyScaleTest : public ::testing::Test {
  protected:
    std::shared_ptr<VariableAllocator> alloc = MakeRealAllocator(4);
    // Built from `alloc`, so they must stay declared after it: members are initialized in
    // declaration order.
    Poly x = Var(alloc, 0), y = Var(alloc, 1);
};

TEST_F(PolyScaleTest, NegligibleFactorClearsAndKeepsAllocator) {
    // The limit applies to the magnitude and includes -1e-10 itself.
    for (double factor : {1e-11, -1e-10, 0.0}) {
        for (Poly p : {x + y, SparsePoly(alloc, {4}, {0, 2}, {0, 4}, {1.0, 2.0}, 4)}) {
            p *= factor;
            EXPECT_EQ(p.size(), 0u);
            EXPECT_EQ(p.sparse_form(), nullptr);
            EXPECT_EQ(p.allocator(), alloc);
        }
    }
}

TEST_F(PolyScaleTest, ScalingErasesTermsThatVanish) {
    Poly p = TermPoly(alloc, Symbols{0}, 1e-6) + y;
    // 1e-6 * 1e-5 = 1e-11 drops the first term, though neither number is negligible alone.
    p *= 1e-5;
    EXPECT_EQ(TermList(p), (TermVector{{{1}, 1e-5}}));
    // The term moved into an erased place is examined as well.
    Poly q = TermPoly(alloc, Symbols{0}, 1e-6) + TermPoly(alloc, Symbols{2}, 2e-6) + TermPoly(alloc, Symbols{1}, 3e-6);
    q *= 1e-5;
    EXPECT_EQ(q.size(), 0u);
    Poly r = x + y;
    // Just above the limit: neither the factor nor the scaled unit coefficients may be dropped.
    r *= 2e-10;
    EXPECT_EQ(TermList(r), (TermVector{{{0}, 2e-10}, {{1}, 2e-10}}));
}

TEST_F(PolyScaleTest, SparseFormScaledInPlaceOrLeft) {
    Poly p = SparsePoly(alloc, {4}, {0, 2}, {0, 1}, {2e-6, 4.0}, 4);
    Poly kept = p;
    // The copy must get a form of its own here, since `p` is scaled from its old coefficients
    // below.
    kept *= 3.0;
    ASSERT_NE(kept.sparse_form(), nullptr);
    EXPECT_NE(kept.sparse_form(), p.sparse_form());
    EXPECT_EQ(TermList(kept), (TermVector{{{0}, 6e-6}, {{1}, 12.0}}));
    // 2e-11 would fall within the tolerance: the table takes over.
    p *= 1e-5;
    EXPECT_EQ(p.sparse_form(), nullptr);
    EXPECT_EQ(TermList(p), (TermVector{{{1}, 4e-5}}));
}

TEST_F(PolyScaleTest, DivisionByNumbers) {
    Poly inf = x / 0.0;
    ASSERT_EQ(inf.size(), 1u);
    EXPECT_EQ(inf.FrontTerm().second, kInf);
    Poly minus_inf = TermPoly(alloc, Symbols{0}, -2.0) / 0.0;
    EXPECT_EQ(minus_inf.FrontTerm().second, -kInf);
    // A NaN must not pass for a negligible coefficient, or there would be no front term to read.
    EXPECT_TRUE(std::isnan((x / std::nan("")).FrontTerm().second));
    EXPECT_EQ((TermPoly(alloc, Symbols{0}, 1e-6) / 1e7).size(), 0u);
    Poly half = (x + y) / 2.0;
    EXPECT_EQ(TermList(half), (TermVector{{{0}, 0.5}, {{1}, 0.5}}));
    EXPECT_EQ(half.allocator(), alloc);

    Poly sparse = SparsePoly(alloc, {4}, {0, 2}, {0, 1}, {2.0, 4.0}, 4);
    Poly divided = sparse / 0.0;
    ASSERT_NE(divided.sparse_form(), nullptr);
    EXPECT_EQ(TermList(divided), (TermVector{{{0}, kInf}, {{1}, kInf}}));
    // 0.2 / 1e10 falls within the tolerance: the copy leaves its form.
    Poly small = SparsePoly(alloc, {4}, {0, 2}, {0, 1}, {0.2, 4.0}, 4);
    Poly left = small / 1e10;
    EXPECT_EQ(left.sparse_form(), nullptr);
    EXPECT_EQ(TermList(left), (TermVector{{{1}, 4.0 / 1e10}}));
    EXPECT_NE(small.sparse_form(), nullptr);
    EXPECT_EQ(TermList(small), (TermVector{{{0}, 0.2}, {{1}, 4.0}}));
}

}  // namespace
}  // namespace libzel::testing
