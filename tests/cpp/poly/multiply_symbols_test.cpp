/*
 * Checks how the variable lists of two terms combine into the list of their product, which depends
 * on the type of each variable. Each case is multiplied in both orders and compared with a literal
 * result, then with the normalisation of the reference polynomial. The polynomial passed to
 * MultiplySymbols has no terms and serves to supply the variable types.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "libzel/poly/poly.hpp"
#include "poly_support.hpp"
#include "reference_poly.hpp"

namespace libzel::testing {
namespace {

// Ids 0-1 Binary, 2-3 Ising, 4-5 Integer, 6-7 Real.
const std::vector<VariableType> kTypes{VariableType::Binary,  VariableType::Binary, VariableType::Ising,
                                       VariableType::Ising,   VariableType::Integer, VariableType::Integer,
                                       VariableType::Real,    VariableType::Real};

// `expected` lists the ids in ascending order, with a repeated id for a power.
struct SymbolProductCase {
    std::vector<IndexType> a, b, expected;
};

class MultiplySymbolsTest : public ::testing::TestWithParam<SymbolProductCase> {};

TEST_P(MultiplySymbolsTest, FollowsVariableTypes) {
    const SymbolProductCase &c = GetParam();
    Poly p(MakeAllocator(kTypes), 0.0);
    Symbols a(std::span<const IndexType>(c.a)), b(std::span<const IndexType>(c.b));
    Symbols product = MultiplySymbols(a, b, p);
    EXPECT_EQ(std::vector<IndexType>(product.begin(), product.end()), c.expected);
    EXPECT_EQ(MultiplySymbols(b, a, p), product);
    // The brute-force rules agree.
    std::vector<IndexType> both = c.a;
    // The lists are simply joined, so the reference has to sort and reduce them by itself.
    both.insert(both.end(), c.b.begin(), c.b.end());
    EXPECT_EQ(ReferencePoly(kTypes).Normalize(both), c.expected);
}

// In {0, 0, 4} times {0, 4, 7} the Binary id 0 occurs three times and collapses to one, while the
// Integer id 4 stays twice as a square. Ising ids cancel in pairs, also when one operand holds an
// unreduced list.
INSTANTIATE_TEST_SUITE_P(
    Rules, MultiplySymbolsTest,
    ::testing::Values(SymbolProductCase{{0}, {0}, {0}},                    // x*x = x
                      SymbolProductCase{{2}, {2}, {}},                     // s*s = 1
                      SymbolProductCase{{4}, {4}, {4, 4}},                 // n*n
                      SymbolProductCase{{6}, {6}, {6, 6}},                 // r*r
                      SymbolProductCase{{5}, {1}, {1, 5}},                 // ascending
                      SymbolProductCase{{1}, {5}, {1, 5}},
                      SymbolProductCase{{}, {}, {}},
                      SymbolProductCase{{}, {3}, {3}},
                      SymbolProductCase{{4}, {4, 5}, {4, 4, 5}},           // n*(n*m)
                      SymbolProductCase{{2, 3}, {2, 6}, {3, 6}},           // (s*t)*(s*u) = t*u
                      SymbolProductCase{{2, 3}, {2, 3}, {}},               // (s*t)*(s*t) = 1
                      SymbolProductCase{{0, 1}, {0, 1}, {0, 1}},
                      SymbolProductCase{{2, 2, 2}, {2}, {}},               // even count of an Ising id
                      SymbolProductCase{{2, 2}, {2}, {2}},                 // odd count
                      SymbolProductCase{{0, 0, 4}, {0, 4, 7}, {0, 4, 4, 7}},
                      SymbolProductCase{{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
                      SymbolProductCase{{4, 4, 5, 6, 6}, {4, 6, 7}, {4, 4, 4, 5, 6, 6, 6, 7}}));

TEST(MultiplySymbolsTest, ProductOfDistinctIdsNeedsNoTypes) {
    // Types matter only for an id that occurs more than once. With distinct ids the lists are just
    // merged in ascending order, so a polynomial without an allocator is enough.
    Poly constant(3.0);  // no allocator
    EXPECT_EQ(MultiplySymbols(Symbols{1, 3}, Symbols{2}, constant), (Symbols{1, 2, 3}));
    EXPECT_EQ(MultiplySymbols(Symbols{9}, Symbols{2}, constant), (Symbols{2, 9}));
}

}  // namespace
}  // namespace libzel::testing
