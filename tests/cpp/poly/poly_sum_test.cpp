/*
 * Sums ranges of polynomials with SumPolys, or with a PolyBuilder that is given the range and then
 * built, and compares the result with reference sums or with exact term lists. The sum can come
 * out as a sparse form or as a term table, so the tests also pin which of the two it is. They
 * cover what decides this: the number of terms against the number of variables, the degree, and
 * variables allocated after the builder. Allocator checks, cancellation and term order are tested
 * on small hand-made ranges.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "libzel/poly/poly_sum.hpp"
#include "libzel/process/thread_pool.hpp"
#include "pool_scope.hpp"
#include "random_poly.hpp"
#include "../shared_constants.hpp"

namespace libzel::testing {
namespace {

// Compared in full with what(), so a change of wording in the library must be repeated here.
constexpr const char *kMismatch = "arithmetic operation between polynomials with different variable allocator is invalid";

// Adds the reference halves of the pairs, so the expected value never passes through the summation
// under test.
ReferencePoly SumOf(const std::vector<RandomPolyPair> &pairs, const VariableAllocator &allocator) {
    ReferencePoly sum(TypesOf(allocator));
    for (const auto &p : pairs) sum += p.reference;
    return sum;
}

// Copies the polynomials in the order of the pairs. The result does not follow later changes to
// `pairs`, so it has to be taken again after an insertion.
std::vector<Poly> PolysOf(const std::vector<RandomPolyPair> &pairs) {
    std::vector<Poly> polys;
    for (const auto &p : pairs) polys.push_back(p.poly);
    return polys;
}

struct SumCase {
    std::size_t variables;
    std::size_t elements;
    std::size_t terms_each;
    int degree;
    bool sparse;         // elements in sparse form
    bool sparse_result;  // expected form of the sum
};

class RandomSum : public ::testing::TestWithParam<SumCase> {};

// Each element gets its own seed, i + 7, so the addends differ but are the same on every run. The
// form is checked at both thread counts because it must not depend on how the work is split.
TEST_P(RandomSum, MatchesReferenceAtOneAndManyThreads) {
    const auto &c = GetParam();
    auto alloc = MakeRealAllocator(c.variables);
    std::vector<RandomPolyPair> pairs;
    for (std::size_t i = 0; i < c.elements; ++i) {
        pairs.push_back(RandomPoly(alloc, c.terms_each, c.degree, static_cast<std::uint32_t>(i) + 7, c.sparse));
    }
    const std::vector<Poly> polys = PolysOf(pairs);
    const ReferencePoly expected = SumOf(pairs, *alloc);
    for (std::size_t threads : {1u, 8u}) {
        ScopedThreads scope(threads);
        const Poly sum = SumPolys(alloc, polys);
        EXPECT_TRUE(SameTerms(sum, expected, kTolerance)) << threads << " threads";
        EXPECT_EQ(sum.sparse_form() != nullptr, c.sparse_result);
        EXPECT_EQ(sum.allocator(), alloc);
    }
}

// The expected form follows from size and degree: 16 * 1,000 terms over 100 variables or 40 * 50
// over 30 give a sparse form, while 1,000 terms over 1,000 variables, or degree 3, give a table.
INSTANTIATE_TEST_SUITE_P(Paths, RandomSum,
                         ::testing::Values(
                             // 16 table elements of 1,000 terms: gathered in three chunks.
                             SumCase{100, 16, 1000, 2, false, true}, SumCase{100, 16, 1000, 2, true, true},
                             // 1,000 one-term elements over 1,000 variables: too few terms.
                             SumCase{1000, 1000, 1, 1, false, false},
                             SumCase{50, 20, 300, 3, false, false}, SumCase{30, 40, 50, 1, true, true}));

TEST(SumPolys, MixedFormsAndOneCubicAddend) {
    auto alloc = MakeRealAllocator(60);
    std::vector<RandomPolyPair> pairs;
    for (std::uint32_t i = 0; i < 12; ++i) pairs.push_back(RandomPoly(alloc, 200, 2, i + 30, i % 2 == 0));
    std::vector<Poly> polys = PolysOf(pairs);
    const Poly quadratic_sum = SumPolys(alloc, polys);
    EXPECT_NE(quadratic_sum.sparse_form(), nullptr);
    EXPECT_TRUE(SameTerms(quadratic_sum, SumOf(pairs, *alloc), kTolerance));

    // Placed sixth, with quadratic addends before and after it, so a single addend of degree 3 in
    // the middle of the range has to turn the whole sum into a table.
    pairs.insert(pairs.begin() + 5, RandomPoly(alloc, 20, 3, 99, false));
    polys = PolysOf(pairs);
    const Poly with_cubic = SumPolys(alloc, polys);
    EXPECT_EQ(with_cubic.sparse_form(), nullptr);
    EXPECT_TRUE(SameTerms(with_cubic, SumOf(pairs, *alloc), kTolerance));
}

TEST(SumPolys, EmptyAndConstantRangesHaveNoAllocator) {
    const std::vector<Poly> none;
    const Poly zero = SumPolys(nullptr, none);
    EXPECT_EQ(zero.size(), 0u);
    EXPECT_EQ(zero.allocator(), nullptr);
    const std::vector<Poly> constants = {Poly(1.5), Poly(), Poly(2.0)};
    const Poly total = SumPolys(nullptr, constants);
    EXPECT_EQ(TermList(total), (TermVector{{{}, 3.5}}));
    EXPECT_EQ(total.allocator(), nullptr);
}

TEST(SumPolys, TwoAllocatorsThrowEvenWithAConstantBetween) {
    // Same size and kind on purpose: allocators are told apart by identity, not by the variables
    // they hold.
    auto a = MakeRealAllocator(2), b = MakeRealAllocator(2);
    const std::vector<Poly> polys = {Var(a, 0), Poly(3.0), Var(b, 1)};
    // The estimate given to the builder selects the path, 1 for the table and 5,000 for the sparse
    // one; both must report the mismatch alike.
    for (std::uint64_t estimate : {1u, 5000u}) {
        PolyBuilder builder(a, estimate);
        try {
            builder.Add(polys);
            FAIL() << "no exception";
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), kMismatch);
        }
    }
    EXPECT_THROW(SumPolys(a, polys), std::invalid_argument);
}

TEST(SumPolys, OnlySparseAddendIsSharedWithoutRebuilding) {
    auto alloc = MakeRealAllocator(10);
    const auto p = RandomPoly(alloc, 60, 2, 5, true);
    ASSERT_NE(p.poly.sparse_form(), nullptr);
    // The empty and zero polynomials add no terms, which leaves one contributing addend. Equal
    // form pointers below show that its form is handed on and not copied.
    const std::vector<Poly> polys = {Poly(), p.poly, Poly(alloc, 0.0)};
    PolyBuilder builder(alloc, 5000);
    builder.Add(polys);
    const Poly sum = builder.Build();
    EXPECT_EQ(sum.sparse_form(), p.poly.sparse_form());
}

TEST(SumPolys, CancellingAddendsInBothPaths) {
    auto alloc = MakeRealAllocator(3);
    const Poly x = Var(alloc, 0), y = Var(alloc, 1);
    // Variable 0 sums to 1 - 1 = 0 and must disappear, and the cubic term times zero must leave
    // nothing behind, so only variable 1 remains.
    const std::vector<Poly> polys = {x + y, -x, TermPoly(alloc, Symbols{0, 1, 2}, 1.0) * Poly(0.0)};
    for (std::uint64_t estimate : {1u, 5000u}) {
        PolyBuilder builder(alloc, estimate);
        builder.Add(polys);
        EXPECT_EQ(TermList(builder.Build()), (TermVector{{{1}, 1.0}}));
    }
}

// A variable made after the builder started sends the sum to the table.
TEST(SumPolys, VariableCountGrowthLeavesTheSparsePath) {
    auto alloc = MakeRealAllocator(4);
    PolyBuilder builder(alloc, 5000);
    // Must come after the builder is constructed: the new id then lies beyond the four variables
    // that the builder started with.
    const IndexType fresh = alloc->Allocate(VariableType::Real, {}, {});
    const std::vector<Poly> polys = {Var(alloc, 0) + Var(alloc, fresh), Var(alloc, 1)};
    builder.Add(polys);
    EXPECT_FALSE(builder.speculative());
    const Poly sum = builder.Build();
    EXPECT_EQ(sum.sparse_form(), nullptr);
    EXPECT_EQ(sum.size(), 3u);
}

TEST(SumPolys, PointerRangeVisitsInOrder) {
    auto alloc = MakeRealAllocator(3);
    const Poly a = Var(alloc, 0), b = Var(alloc, 1) * Poly(2.0);
    // `b` is listed twice, so its coefficient is 2 + 2 = 4. It also comes first, so variable 1
    // leads the result: terms keep the order of first arrival, not that of their ids.
    const std::vector<const Poly *> pointers = {&b, &a, &b};
    const Poly sum = SumPolys(alloc, std::span<const Poly *const>(pointers));
    EXPECT_EQ(TermList(sum), (TermVector{{{1}, 4.0}, {{0}, 1.0}}));
}

}  // namespace
}  // namespace libzel::testing
