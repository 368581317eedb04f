/*
 * Checks how UnembedSample reduces node values to one value per chain and reports the fraction of
 * chains whose votes disagree. A table of named cases drives one parameterized test, matching
 * results to chains by position. A separate test covers a chain that points past the end of the
 * sample.
 */
#include "libzel/embedding/unembed_sample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include "../shared_constants.hpp"

namespace libzel::detail {
namespace {


struct UnembedCase {
    const char *name;
    std::vector<double> sample;
    std::vector<std::vector<std::uint32_t>> chains;
    std::vector<double> values;  // NaN where no value
    double fraction;
};

class Unembed : public ::testing::TestWithParam<UnembedCase> {};

TEST_P(Unembed, VotesAndBreaks) {
    const auto &c = GetParam();
    const auto out = UnembedSample(c.sample, c.chains);
    ASSERT_EQ(out.values.size(), c.values.size());
    for (std::size_t k = 0; k < c.values.size(); ++k) {
        // NaN never equals itself, so a chain without a value needs its own check.
        if (std::isnan(c.values[k])) {
            EXPECT_TRUE(std::isnan(out.values[k])) << k;
        } else {
            EXPECT_EQ(out.values[k], c.values[k]) << k;
        }
    }
    EXPECT_DOUBLE_EQ(out.chain_break_fraction, c.fraction);
}

// An empty chain still counts in the fraction: one broken chain out of three gives 1/3. A winning
// 1 comes back as exactly 1.0, while a low value keeps its sampled form, such as 5e-11.
INSTANTIATE_TEST_SUITE_P(
    Chains, Unembed,
    ::testing::Values(
        UnembedCase{"tie_gives_one", {1, 0, 0}, {{0, 1}, {2}, {}}, {1.0, 0.0, kNaN}, 1.0 / 3},
        UnembedCase{"spin_majority", {-1, -1, 1}, {{0, 1, 2}}, {-1.0}, 1.0},
        UnembedCase{"non_votes_skipped", {0.5, kNaN, 1}, {{0, 1, 2}}, {1.0}, 0.0},
        // no node voted: a tie, so 1, and not broken
        UnembedCase{"no_vote_is_a_tie", {kNaN, kNaN}, {{0, 1}}, {1.0}, 0.0},
        UnembedCase{"other_numbers_no_vote", {0.5, 2.0}, {{0}, {1}}, {1.0, 1.0}, 0.0},
        UnembedCase{"within_tolerance", {1 - 5e-11, 5e-11, -1 + 5e-11}, {{0}, {1}, {2}}, {1.0, 5e-11, -1 + 5e-11},
                    0.0},
        UnembedCase{"no_chains", {1, 0}, {}, {}, 0.0}),
    [](const auto &info) { return std::string(info.param.name); });

// The sample covers nodes 0 and 1, so node 2 is the first index out of range.
TEST(Unembed, NodeOutsideSample) {
    try {
        UnembedSample({1, 0}, {{0, 2}});
        FAIL() << "no failure";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "invalid embedding map");
    }
}

}  // namespace
}  // namespace libzel::detail
