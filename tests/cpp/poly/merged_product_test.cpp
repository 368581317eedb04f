#include "libzel/poly/merged_product.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "libzel/poly/poly_arithmetic.hpp"
#include "poly_support.hpp"

namespace libzel::detail {
namespace {

using libzel::testing::MakeAllocator;
using libzel::testing::TermList;
using libzel::testing::Var;

using libzel::testing::operator*;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct BoundCase {
    std::uint64_t size, repeats, keys;
};

class PowerKeyBoundTest : public ::testing::TestWithParam<BoundCase> {};

// The lesser of size^r and C(r + size - 1, size - 1), saturated.
TEST_P(PowerKeyBoundTest, IsTheLesserOfTheProductsAndTheShares) {
    EXPECT_EQ(PowerKeyBound(GetParam().size, GetParam().repeats), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(MergedProduct, PowerKeyBoundTest,
                         ::testing::Values(BoundCase{0, 0, 1}, BoundCase{0, 3, 0}, BoundCase{1, 5, 1},
                                           BoundCase{5, 0, 1}, BoundCase{5, 1, 5}, BoundCase{3, 2, 6},
                                           BoundCase{2, 3, 4}, BoundCase{3, 20, 231}, BoundCase{4, 100, 176851},
                                           BoundCase{2, 64, 65}, BoundCase{1000, 1000, kMax}));

// Below the buffering estimate the builder hears the product count itself,
// so it picks the form it always picked; above, never less than the estimate.
TEST(AnnouncedTermCountTest, KeepsTheBuildersChoices) {
    constexpr std::uint64_t kEstimate = PolyBuilder::kBufferedEstimate;
    EXPECT_EQ(AnnouncedTermCount(0, 0), 0u);
    EXPECT_EQ(AnnouncedTermCount(2048, 7), 2048u);
    EXPECT_EQ(AnnouncedTermCount(kEstimate, 7), kEstimate);
    EXPECT_EQ(AnnouncedTermCount(kEstimate + 1, 7), kEstimate);
    EXPECT_EQ(AnnouncedTermCount(kMax, 1000000), 1000000u);
    EXPECT_EQ(AnnouncedTermCount(3 * kEstimate, kMax), 3 * kEstimate);
}

// Term by term, the slowest factor first: every product in turn, keys summed
// in the order they first appear.
std::vector<std::pair<std::vector<IndexType>, double>> TermByTerm(const std::vector<const Poly *> &factors,
                                                                  const Poly &carrier) {
    std::vector<std::pair<std::vector<IndexType>, double>> out;
    auto walk = [&](auto &self, std::size_t depth, const Symbols &key, double c) -> void {
        if (depth == factors.size()) {
            const std::vector<IndexType> ids(key.begin(), key.end());
            for (auto &entry : out) {
                if (entry.first == ids) {
                    entry.second += c;
                    return;
                }
            }
            out.emplace_back(ids, c);
            return;
        }
        for (const auto &[k, a] : *factors[depth]) self(self, depth + 1, MultiplySymbols(key, k, carrier), c * a);
    };
    walk(walk, 0, Symbols(), 1.0);
    return out;
}

// Factors that share variables of every kind, repeated and not: the merged
// walk gives the term-by-term sums in the same order.
TEST(MergedProductTest, EqualsMultiplyingOutTermByTerm) {
    auto allocator = MakeAllocator(
        {VariableType::Binary, VariableType::Ising, VariableType::Integer, VariableType::Binary});
    const Poly carrier(allocator, 0.0);
    const Poly a = Var(allocator, 0) + 2.0 * Var(allocator, 1) + 3.0;
    const Poly b = Var(allocator, 2) * Var(allocator, 3) - 1.0 * Var(allocator, 1) + 0.5 * Var(allocator, 0);
    const Poly c = Var(allocator, 1) + -1.0;
    const std::vector<std::vector<const Poly *>> cases = {
        {&a}, {&a, &a}, {&a, &b}, {&b, &a, &b}, {&a, &a, &a, &a, &a}, {&c, &c, &c}, {&b, &c, &a, &c, &b}};
    for (const auto &factors : cases) {
        std::vector<std::pair<std::vector<IndexType>, double>> merged;
        ForEachMergedProductTerm(factors, carrier, [&](const Symbols &key, double coefficient) {
            merged.emplace_back(std::vector<IndexType>(key.begin(), key.end()), coefficient);
        });
        const auto expected = TermByTerm(factors, carrier);
        ASSERT_EQ(merged.size(), expected.size()) << factors.size();
        for (std::size_t i = 0; i < merged.size(); ++i) {
            EXPECT_EQ(merged[i].first, expected[i].first) << i;
            EXPECT_NEAR(merged[i].second, expected[i].second, 1e-9) << i;
        }
    }
}

}  // namespace
}  // namespace libzel::detail
