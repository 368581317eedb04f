/*
 * Checks polynomial products against a plain reference implementation and against small results
 * worked out by hand. The random cases build two factors from seeds, multiply them at one and at
 * eight threads, and compare the terms within a tolerance. Others cover the reduction rules of
 * each variable type, the allocator a result carries, in-place products whose two sides are the
 * same object, and the storage form of the factors. The last test leaves multiplication and checks
 * how a failure inside a pool chunk reaches the caller.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "libzel/poly/poly.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/poly_chunks.hpp"
#include "libzel/process/thread_pool.hpp"
#include "pool_scope.hpp"
#include "random_poly.hpp"

namespace libzel::testing {
namespace {

// Floating-point sums depend on the order of addition, so a product and its reference may differ
// in the last digits.
constexpr double kTolerance = 1e-9;
// Compared as a whole string, so rewording the library's message breaks a test.
constexpr const char *kMismatch = "arithmetic operation between polynomials with different variable allocator is invalid";

// --- Randomized products against the reference ---------------------------

struct ProductCase {
    // Shared by all variables of the case; mixed types are covered by the fixture further down.
    VariableType type;
    std::size_t variables;
    std::size_t terms_a, terms_b;
    int degree_a, degree_b;
    bool sparse_a, sparse_b;
};

// Builds the test name, such as Ising_40x30_deg21_sa for the second case. GoogleTest needs these
// names to be unique, and the variable count is not part of them, so two cases that differ in that
// alone would clash. The order of names must follow the numeric values of VariableType.
std::string Describe(const ::testing::TestParamInfo<ProductCase> &info) {
    const auto &c = info.param;
    static const char *names[] = {"Binary", "Ising", "Integer", "Real"};
    return std::string(names[static_cast<int>(c.type)]) + "_" + std::to_string(c.terms_a) + "x" +
           std::to_string(c.terms_b) + "_deg" + std::to_string(c.degree_a) + std::to_string(c.degree_b) +
           (c.sparse_a ? "_sa" : "") + (c.sparse_b ? "_sb" : "");
}

class RandomProduct : public ::testing::TestWithParam<ProductCase> {};

TEST_P(RandomProduct, MatchesReferenceAtOneAndManyThreads) {
    const auto &c = GetParam();
    auto alloc = MakeAllocator(std::vector<VariableType>(c.variables, c.type));
    for (std::uint32_t seed : {1u, 2u}) {
        auto a = RandomPoly(alloc, c.terms_a, c.degree_a, seed, c.sparse_a);
        // The shifted seed keeps the second factor from repeating the first one's random sequence.
        auto b = RandomPoly(alloc, c.terms_b, c.degree_b, seed + 50, c.sparse_b);
        const ReferencePoly expected = a.reference.Times(b.reference);
        for (std::size_t threads : {1u, 8u}) {
            ScopedThreads scope(threads);
            const Poly product = a.poly * b.poly;
            EXPECT_TRUE(SameTerms(product, expected, kTolerance)) << threads << " threads";
            EXPECT_EQ(product.allocator(), alloc);
            // The three routes, a new product, an in-place one and an in-place one with a
            // temporary on the right, must agree. The factors are copied first because they serve
            // again for the next thread count.
            Poly in_place = a.poly;
            in_place *= b.poly;
            EXPECT_TRUE(SameTerms(in_place, expected, kTolerance));
            Poly moved = a.poly;
            moved *= Poly(b.poly);
            EXPECT_TRUE(SameTerms(moved, expected, kTolerance));
        }
    }
}

// The small cases have 40 * 30 = 1200 pairs of terms, the larger ones 150 * 120 = 18000.
INSTANTIATE_TEST_SUITE_P(
    Types, RandomProduct,
    ::testing::Values(ProductCase{VariableType::Binary, 30, 40, 30, 1, 1, false, false},
                      ProductCase{VariableType::Ising, 30, 40, 30, 2, 1, true, false},
                      ProductCase{VariableType::Integer, 30, 40, 30, 2, 2, false, true},
                      ProductCase{VariableType::Real, 30, 40, 30, 3, 1, false, false},
                      // Big enough for several chunks.
                      ProductCase{VariableType::Binary, 60, 150, 120, 1, 1, true, true},
                      ProductCase{VariableType::Ising, 60, 150, 120, 2, 1, true, false},
                      ProductCase{VariableType::Integer, 60, 150, 120, 2, 2, false, false},
                      ProductCase{VariableType::Real, 60, 150, 120, 3, 2, false, false},
                      ProductCase{VariableType::Real, 3000, 150, 120, 1, 1, false, false},
                      ProductCase{VariableType::Real, 3000, 20, 20, 1, 1, false, true}),
    Describe);

// A sparse product gathers its chunks' terms in chunk order, so the build
// sums every key in the serial order: the result is the same to the bit.
TEST(PolyMultiply, SparseProductIsTheSameForAnyChunkCount) {
    // Binary x*x = x gives linear keys three contributions each.
    auto alloc = MakeAllocator(std::vector<VariableType>(300, VariableType::Binary));
    auto a = RandomPoly(alloc, 600, 1, 3, true);
    auto b = RandomPoly(alloc, 600, 1, 4, false);
    // Without several chunks the parallel run would do the same work as the serial one, and the
    // comparison below would prove nothing.
    ASSERT_GT(detail::MultiplyChunkCount(a.poly.size(), b.poly.size(), 1, 1, 8, 8), 4u);
    Poly serial, parallel;
    {
        ScopedThreads scope(1);
        serial = a.poly * b.poly;
    }
    {
        ScopedThreads scope(8);
        parallel = a.poly * b.poly;
    }
    // Fatal checks, because the comparisons that follow dereference both pointers.
    ASSERT_NE(serial.sparse_form(), nullptr);
    ASSERT_NE(parallel.sparse_form(), nullptr);
    EXPECT_EQ(parallel.sparse_form()->col_ids, serial.sparse_form()->col_ids);
    // Exact equality on purpose: a tolerance would hide a change in the order of summation.
    EXPECT_EQ(parallel.sparse_form()->values, serial.sparse_form()->values);
}

TEST(PolyMultiply, ProductInsidePoolTaskIsSerialAndEqual) {
    ScopedThreads scope(4);
    auto alloc = MakeAllocator(std::vector<VariableType>(40, VariableType::Integer));
    auto a = RandomPoly(alloc, 120, 2, 5);
    auto b = RandomPoly(alloc, 100, 1, 6);
    const ReferencePoly expected = a.reference.Times(b.reference);
    // Runs three chunks that each compute the same product from inside a pool task, sharing the
    // factors by reference. A product that waited on the pool it runs in could block here.
    auto products = GlobalThreadPool.ParallelCollect<std::uint64_t>(
        0, 3, 3, [&](std::uint64_t, std::uint64_t) { return a.poly * b.poly; });
    for (const Poly &p : products) EXPECT_TRUE(SameTerms(p, expected, kTolerance));
}

// --- Type rules and small cases --------------------------------------------

class PolyMultiplyTest : public ::testing::Test {
  protected:
    // x0, x1: Binary; s2, s3, s4: Ising; n5, n6: Integer.
    std::shared_ptr<VariableAllocator> alloc = MakeAllocator(
        {VariableType::Binary, VariableType::Binary, VariableType::Ising, VariableType::Ising, VariableType::Ising,
         VariableType::Integer, VariableType::Integer});
    // Built from alloc, so they have to be declared after it: members are initialised in
    // declaration order.
    Poly x = Var(alloc, 0), y = Var(alloc, 1), s = Var(alloc, 2), t = Var(alloc, 3), u = Var(alloc, 4),
         n = Var(alloc, 5), m = Var(alloc, 6);
};

// A repeated Binary variable collapses to one, a repeated Ising pair cancels to the constant, and
// a repeated Integer variable stays in the key, as {5, 5}. In (s * t) * (s * u) the two s cancel,
// leaving {3, 4}. Keys come out ascending whatever the order of the factors.
TEST_F(PolyMultiplyTest, VariableTypeRules) {
    EXPECT_EQ(TermList(x * x), (TermVector{{{0}, 1.0}}));
    EXPECT_EQ(TermList(s * s), (TermVector{{{}, 1.0}}));
    EXPECT_EQ(TermList((s * t) * (s * u)), (TermVector{{{3, 4}, 1.0}}));
    EXPECT_EQ(TermList((s * t) * (s * t)), (TermVector{{{}, 1.0}}));
    EXPECT_EQ(TermList(n * n), (TermVector{{{5, 5}, 1.0}}));
    EXPECT_EQ(TermList(n * (n * m)), (TermVector{{{5, 5, 6}, 1.0}}));
    EXPECT_EQ(TermList(x * y), TermList(y * x));
    EXPECT_EQ(TermList(y * x), (TermVector{{{0, 1}, 1.0}}));
}

// Like terms must merge after reduction. (x + y)^2 becomes x + y + 2xy, since the squares reduce
// to the variables; (s + t)^2 becomes 2 + 2st, since both squares add 1 to the constant.
TEST_F(PolyMultiplyTest, BinaryAndIsingSquaresOfSums) {
    const Poly p = x + y;
    const Poly q = s + t;
    ReferencePoly binary(TypesOf(*alloc)), ising(TypesOf(*alloc));
    binary.AddTerm({0}, 1);
    binary.AddTerm({1}, 1);
    binary.AddTerm({0, 1}, 2);
    ising.AddTerm({}, 2);
    ising.AddTerm({2, 3}, 2);
    EXPECT_TRUE(SameTerms(p * p, binary));
    EXPECT_TRUE(SameTerms(q * q, ising));
}

TEST_F(PolyMultiplyTest, ConstantAndZeroFactors) {
    const Poly zero;
    const Poly three(3.0);
    EXPECT_EQ((zero * (x + y)).size(), 0u);
    EXPECT_EQ(((x + y) * zero).size(), 0u);
    const Poly scaled = three * (x + Poly(1.0));
    EXPECT_EQ(TermList(scaled), (TermVector{{{0}, 3.0}, {{}, 3.0}}));
    // The constant has no allocator, so the product takes that of the other factor; two such
    // constants give a result without one.
    EXPECT_EQ(scaled.allocator(), alloc);
    EXPECT_EQ(TermList(three * Poly(4.0)), (TermVector{{{}, 12.0}}));
    EXPECT_EQ((three * Poly(4.0)).allocator(), nullptr);
}

TEST_F(PolyMultiplyTest, MixedAllocatorsThrowUnlessOneFactorIsConstant) {
    auto other = MakeAllocator({VariableType::Binary});
    const Poly z = Var(other, 0);
    try {
        (void)(x * z);
        FAIL() << "no exception";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), kMismatch);
    }
    // A refused in-place product must leave the left side as it was, terms and allocator alike,
    // for both a named and a temporary right side.
    Poly left = x + y;
    const auto before = TermList(left);
    EXPECT_THROW(left *= z, std::invalid_argument);
    EXPECT_THROW(left *= Poly(z), std::invalid_argument);
    EXPECT_EQ(TermList(left), before);
    EXPECT_EQ(left.allocator(), alloc);
    // A constant or zero factor of the other allocator is no mismatch.
    const Poly two(other, 2.0);
    EXPECT_EQ(TermList(x * two), (TermVector{{{0}, 2.0}}));
    EXPECT_EQ((x * Poly(other, 0.0)).size(), 0u);
}

TEST_F(PolyMultiplyTest, InPlaceShortcuts) {
    Poly zero(0.0);
    zero *= x;
    EXPECT_EQ(zero.size(), 0u);
    // The result is empty, yet it still takes over the allocator of the right side.
    EXPECT_EQ(zero.allocator(), alloc);

    Poly two(2.0);
    two *= x + Poly(1.0);
    EXPECT_EQ(TermList(two), (TermVector{{{0}, 2.0}, {{}, 2.0}}));
    EXPECT_EQ(two.allocator(), alloc);

    Poly p = x + y;
    p *= Poly();
    EXPECT_EQ(p.size(), 0u);
    // The reverse case: multiplying by a zero without an allocator removes the terms but not the
    // allocator.
    EXPECT_EQ(p.allocator(), alloc);

    Poly q = x + y;
    q *= Poly(-1.5);
    EXPECT_EQ(TermList(q), (TermVector{{{0}, -1.5}, {{1}, -1.5}}));
}

// Both sides are one object, so the product must not overwrite the left side while it still reads
// the right. The second spelling reaches the same trap through an rvalue.
TEST_F(PolyMultiplyTest, AliasedInPlaceProductInBothForms) {
    const Poly map_form = n + m + Poly(1.0);
    auto sparse = RandomPoly(alloc, 30, 1, 9, true);
    ASSERT_NE(sparse.poly.sparse_form(), nullptr);
    for (const auto &[poly, reference] :
         {std::pair{map_form, ReferencePoly::Of(map_form, TypesOf(*alloc))}, std::pair{sparse.poly, sparse.reference}}) {
        // For the first polynomial this is (n + m + 1)^2 = n^2 + m^2 + 2nm + 2n + 2m + 1.
        const ReferencePoly expected = reference.Times(reference);
        Poly p = poly;
        p *= p;
        EXPECT_TRUE(SameTerms(p, expected, kTolerance));
        Poly q = poly;
        q *= std::move(q);
        EXPECT_TRUE(SameTerms(q, expected, kTolerance));
    }
    // Constants can take a shortcut that just scales, so the aliased case is checked for them as
    // well.
    Poly c(3.0);
    c *= c;
    EXPECT_EQ(TermList(c), (TermVector{{{}, 9.0}}));
}

TEST_F(PolyMultiplyTest, FactorsStayInTheirForm) {
    auto a = RandomPoly(alloc, 20, 1, 11, true);
    ASSERT_NE(a.poly.sparse_form(), nullptr);
    // Kept to compare identity, not content: being a left or a right factor must neither convert
    // the sparse form nor replace it.
    const auto form = a.poly.sparse_form();
    (void)(a.poly * (x + n));
    (void)((x + n) * a.poly);
    EXPECT_EQ(a.poly.sparse_form(), form);
}

// A failing chunk reaches the caller after every chunk has finished, and the
// buffers made so far go with it.
TEST(PolyBuilderParallel, ThrowingChunkPropagatesAndLeavesNoResult) {
    ScopedThreads scope(4);
    auto alloc = MakeRealAllocator(10);
    PolyBuilder builder(alloc, 100000);
    EXPECT_THROW(GlobalThreadPool.ParallelCollect<std::uint64_t>(0, 4, 4,
                                                                 [&](std::uint64_t c, std::uint64_t) {
                                                                     // The buffers take their settings from the builder
                                                                     // but are not handed over to it; they belong to the
                                                                     // chunk until returned.
                                                                     PolyBuilder::Buffer buffer(
                                                                         builder.allocator(),
                                                                         builder.variable_count(),
                                                                         builder.speculative(), 10);
                                                                     buffer.AddLinearTerm(1, 1.0);
                                                                     // Thrown after a term was added, so a partly filled
                                                                     // buffer has to be released while the stack unwinds.
                                                                     if (c == 1) throw std::bad_alloc();
                                                                     return buffer;
                                                                 }),
                 std::bad_alloc);
    // No buffer reached the builder, so what it builds is empty, and it remains usable after the
    // failure.
    const Poly result = builder.Build();
    EXPECT_EQ(result.size(), 0u);
}

}  // namespace
}  // namespace libzel::testing
