/*
 * Pins the random generator's exact output for a fixed seed and the print options' default values,
 * so a change to either fails here.
 */
#include "libzel/process/settings.hpp"

#include <gtest/gtest.h>

namespace libzel {
namespace {

TEST(Pcg32, SeedZeroMatchesKnownDraws) {
    Pcg32 rng(0);
    // Checked before the first draw, because drawing advances the state.
    EXPECT_EQ(rng.state(), 0x1A08EE1184BA6D32ULL);
    EXPECT_EQ(rng(), 3894649422u);
    EXPECT_EQ(rng(), 2055130073u);
    EXPECT_EQ(rng(), 2315086854u);
}

TEST(Pcg32, SameSeedSameSequence) {
    // b starts from another seed, so the sequences match only if Seed() replaces the state that 99
    // left.
    Pcg32 a(12345), b(99);
    b.Seed(12345);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(a(), b());
}

TEST(PrintOptions, DefaultsBeforeAnyCall) {
    PrintOptions o;
    EXPECT_FALSE(o.full_print);
    EXPECT_EQ(o.precision, 15u);
    EXPECT_EQ(o.poly_threshold, 1000u);
    EXPECT_EQ(o.poly_latex_threshold, 10u);
    EXPECT_EQ(o.array_threshold, 1000u);
    EXPECT_EQ(o.array_latex_threshold, 10u);
    EXPECT_EQ(o.constraintlist_threshold, 100u);
    EXPECT_EQ(o.constraintlist_latex_threshold, 10u);
}

}  // namespace
}  // namespace libzel
