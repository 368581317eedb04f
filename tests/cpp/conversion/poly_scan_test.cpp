/*
 * Checks a single pass over a polynomial that reports the degrees per variable type, whether the
 * coefficients are finite, and a byte flag for the variable ids that occur. Random polynomials of
 * mixed types are built in the sparse and the other form, and the scan result is compared with
 * flags and finiteness gathered by a plain loop over the terms. A second test covers NaN, infinity
 * and a polynomial that is only a constant.
 */
#include "libzel/conversion/poly_scan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "../poly/poly_support.hpp"
#include "../poly/random_poly.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel {
namespace {

struct ScanCase {
    int max_degree;
    bool sparse;
};

class ScanPolyTest : public ::testing::TestWithParam<ScanCase> {};

// The one pass agrees with the plain term walks it replaces, on both forms.
TEST_P(ScanPolyTest, AgreesWithTheTermWalk) {
    const ScanCase c = GetParam();
    const std::vector<VariableType> types = {VariableType::Binary, VariableType::Ising, VariableType::Integer,
                                             VariableType::Real};
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
        auto a = std::make_shared<VariableAllocator>();
        for (int i = 0; i < 60; ++i) {
            // The step seed % 3 + 1 varies the mix: seed 0 cycles through all four types, while
            // seed 1 steps by 2 and gives only Ising and Real (indices 1, 3, 1, 3).
            const VariableType type = types[(seed + i * (seed % 3 + 1)) % 4];
            const bool bounded = type == VariableType::Integer || type == VariableType::Real;
            a->Allocate(type, bounded ? std::optional<double>(0.0) : std::nullopt,
                        bounded ? std::optional<double>(3.0) : std::nullopt);
        }
        const Poly p = testing::RandomPoly(a, 40 + seed * 150, c.max_degree, seed, c.sparse).poly;
        // The guard uses the size actually built, because a small polynomial need not be in sparse
        // form.
        if (c.sparse && c.max_degree <= 2 && p.size() >= PolyBuilder::kMaxMinPackedTerms) {
            ASSERT_TRUE(p.sparse_form());
        }
        // The scan receives an empty vector and has to size it to the allocator itself, or the
        // comparison with the 60 expected flags fails.
        std::vector<std::uint8_t> used, expected_used(a->size(), 0);
        bool finite = true;
        for (const auto &[key, coefficient] : p) {
            finite &= std::isfinite(coefficient);
            for (IndexType id : key) expected_used[id] = 1;
        }
        const detail::PolyScan scan = detail::ScanPoly(p, &used);
        EXPECT_EQ(scan.degrees, detail::GetDegreePerVariableType(p)) << seed;
        EXPECT_EQ(scan.finite, finite);
        EXPECT_EQ(used, expected_used) << seed;
        std::vector<std::uint8_t> flagged;
        detail::FlagVariables(p, flagged);
        EXPECT_EQ(flagged, expected_used) << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ScanPolyTest,
                         ::testing::Values(ScanCase{2, true}, ScanCase{2, false}, ScanCase{4, false},
                                           ScanCase{1, true}));

TEST(ScanPoly, NonFiniteCoefficientsAndConstants) {
    auto a = testing::MakeAllocator({VariableType::Binary, VariableType::Integer});
    Poly p = testing::Var(a, 0) * testing::Var(a, 1);
    EXPECT_TRUE(detail::ScanPoly(p).finite);
    // The NaN sits on a linear term beside a finite product, so one bad coefficient is enough to
    // turn the flag.
    p += testing::TermPoly(a, Symbols{1}, std::nan(""));
    EXPECT_FALSE(detail::ScanPoly(p).finite);
    EXPECT_FALSE(detail::ScanPoly(Poly(HUGE_VAL)).finite);
    std::vector<std::uint8_t> used;
    const detail::PolyScan constant = detail::ScanPoly(Poly(2.0), &used);
    EXPECT_TRUE(constant.finite);
    EXPECT_EQ(constant.degrees, (detail::DegreeArray{0, 0, 0, 0}));
    // A polynomial made from a bare number has no variables to flag, so the vector stays empty.
    EXPECT_TRUE(used.empty());
}

}  // namespace
}  // namespace libzel
