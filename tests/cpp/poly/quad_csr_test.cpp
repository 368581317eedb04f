/*
 * Checks building, merging and element-wise mapping of the sparse quadratic form. Random packed
 * terms from fixed seeds go both to the code under test and to an oracle that sums them in a term
 * collection, drops negligible sums and lays out the form. The thread count is set per case, so
 * the same kind of input takes the one-chunk and the many-chunk road. Handwritten cases pin the
 * exact arrays for cancellation, tolerance edges, differing none ids and non-finite values.
 */
#include "libzel/poly/quad_csr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "libzel/poly/poly_chunks.hpp"
#include "pool_scope.hpp"
#include "quad_oracle.hpp"

namespace libzel {
namespace {

using detail::BuildQuadCsr;
using detail::MergeQuadCsrMany;
using detail::PackQuadKey;
using detail::QuadArray;
using detail::QuadCsr;
using detail::QuadTermBlock;
using testing::ExpectSameForm;
using testing::ExpectValidForm;
using testing::FormOf;
using testing::QuadTerms;
using testing::ScopedThreads;

// Packed terms owned by the test; blocks view them.
struct TermArrays {
    // Runs parallel to the coefficients: entry i of both vectors makes up one term.
    std::vector<std::uint64_t> keys;
    std::vector<double> coefficients;

    void Add(std::uint64_t key, double c) {
        keys.push_back(key);
        coefficients.push_back(c);
    }
    // The block only views the vectors. Adding a term may reallocate them, so a block must be
    // taken again after each change.
    QuadTermBlock Block() const { return {keys, coefficients}; }
};

// Random terms over `variables` ids (none id = variables): quadratic, linear
// and constant keys with repeats, some exactly cancelling pairs and zeros.
TermArrays RandomTerms(std::uint32_t variables, std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    // Needs at least one variable, since 0 - 1 would wrap around to the largest id.
    std::uniform_int_distribution<std::uint32_t> id(0, variables - 1);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_real_distribution<double> coef(-2.0, 2.0);
    TermArrays t;
    while (t.keys.size() < count) {
        std::uint64_t key;
        // Of ten equally likely draws, 0 gives a constant, 1 to 3 a linear term and 4 to 9 a
        // quadratic one.
        const int k = kind(rng);
        if (k == 0) {
            key = PackQuadKey(variables, variables);
        } else if (k < 4) {
            // A linear term carries the none id as its row and the variable as its column.
            key = PackQuadKey(variables, id(rng));
        } else {
            std::uint32_t a = id(rng), b = id(rng);
            // The smaller id goes first, so x2*x1 and x1*x2 share one key and no column lies below
            // its row.
            key = PackQuadKey(std::min(a, b), std::max(a, b));
        }
        const double c = kind(rng) == 0 ? 0.0 : coef(rng);
        t.Add(key, c);
        // The exact opposite under the same key makes the pair sum to zero. The size check keeps
        // the total at exactly the requested count.
        if (kind(rng) == 0 && t.keys.size() < count) t.Add(key, -c);
    }
    return t;
}

// Splits terms into blocks of uneven sizes, empty ones included.
std::vector<QuadTermBlock> SplitIntoBlocks(const TermArrays &t, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<QuadTermBlock> blocks;
    std::size_t pos = 0;
    while (pos < t.keys.size()) {
        // The draw ranges from 0 to 2999. A zero adds an empty block without advancing, and the
        // minimum keeps the last block inside the arrays.
        const std::size_t n = std::min<std::size_t>(rng() % 3000, t.keys.size() - pos);
        // The blocks point into the given arrays, which must outlive them.
        blocks.push_back({std::span(t.keys).subspan(pos, n), std::span(t.coefficients).subspan(pos, n)});
        pos += n;
    }
    return blocks;
}

// Negligible values are dropped only after all blocks have been summed, so small parts spread over
// several blocks can still add up to a kept term.
QuadCsr OracleBuild(std::span<const QuadTermBlock> blocks, std::uint32_t none_id) {
    QuadTerms terms;
    for (const auto &b : blocks) testing::AddPackedTerms(terms, b, none_id);
    testing::DropNegligible(terms);
    return FormOf(terms, none_id);
}

// --- Build -----------------------------------------------------------------

struct BuildCase {
    // Also serves as the none id, one past the largest variable id.
    std::uint32_t variables;
    std::size_t terms;
    // Used for both the thread limit and the pool's worker count.
    std::size_t threads;
};

// With n variables and d terms, {50, 100} has 100 < 200 and takes the bitset mode, while {3000,
// 40000} has 40000 >= 12000 and takes the identity mode. On one chunk {140, 20000} gives 141^2 =
// 19881 <= 40000 and so uses the dense table; {3000, 40000} is far too wide for it.
class BuildQuadCsrRandom : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildQuadCsrRandom, MatchesOracleExactly) {
    const auto [variables, count, threads] = GetParam();
    ScopedThreads scope(threads);
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const TermArrays t = RandomTerms(variables, count, seed);
        // A separate seed places the cuts, so repeats of a key can fall into the same block or
        // into different ones.
        const auto blocks = SplitIntoBlocks(t, seed + 100);
        const QuadCsr form = BuildQuadCsr(blocks, variables);
        ExpectValidForm(form);
        ExpectSameForm(form, OracleBuild(blocks, variables));
    }
}

// Bitset mode (d < 4n) and identity mode (d >= 4n), one chunk and many;
// with one chunk and (n + 1)^2 <= 2d the dense table.
INSTANTIATE_TEST_SUITE_P(Modes, BuildQuadCsrRandom,
                         ::testing::Values(BuildCase{50, 100, 1}, BuildCase{50, 100, 8},
                                           BuildCase{20000, 30000, 8}, BuildCase{3000, 40000, 1},
                                           BuildCase{3000, 40000, 8}, BuildCase{100, 70000, 8},
                                           BuildCase{1, 9000, 4}, BuildCase{100, 70000, 1},
                                           BuildCase{140, 20000, 1}, BuildCase{1, 9000, 1}));

TEST(BuildQuadCsr, SameArraysForOneAndManyChunks) {
    for (std::uint32_t variables : {300u, 40000u}) {  // identity and bitset mode
        // 300 ids give 301^2 = 90601 <= 200000, so the serial run takes the dense table there and
        // is compared with the chunked road. 40000 ids give 100000 < 160000, the bitset mode.
        const TermArrays t = RandomTerms(variables, 100000, 7);
        const auto blocks = SplitIntoBlocks(t, 8);
        QuadCsr serial, parallel;
        {
            // The inner braces end the scope, which restores the thread settings before the next
            // one saves and changes them.
            ScopedThreads scope(1);
            serial = BuildQuadCsr(blocks, variables);
        }
        {
            ScopedThreads scope(8);
            parallel = BuildQuadCsr(blocks, variables);
        }
        ExpectSameForm(parallel, serial);
    }
}

// Few ids under many terms take the dense table on one chunk; a key whose
// column lies below its row, which the table has no cell for, still builds
// as the many-chunk road builds it.
TEST(BuildQuadCsr, DenseTableAgreesWithTheRankedRoad) {
    for (bool below : {false, true}) {
        // 41^2 = 1681 is well under 2 * 5000, so the serial build qualifies for the dense table.
        TermArrays t = RandomTerms(40, 5000, 11);
        // Row 7 with column 3 breaks the row <= column order that the random terms keep.
        if (below) t.Add(PackQuadKey(7, 3), 0.25);
        const auto blocks = SplitIntoBlocks(t, 12);
        QuadCsr serial, parallel;
        {
            ScopedThreads scope(1);
            serial = BuildQuadCsr(blocks, 40);
        }
        {
            ScopedThreads scope(8);
            parallel = BuildQuadCsr(blocks, 40);
        }
        ExpectSameForm(serial, parallel);
        // Agreement between the two roads alone would not reveal an error they share, so one is
        // also held against the oracle.
        ExpectSameForm(serial, OracleBuild(blocks, 40));
    }
}

TEST(BuildQuadCsr, InsidePoolTaskRunsOnThatWorker) {
    ScopedThreads scope(4);
    const TermArrays t = RandomTerms(500, 20000, 9);
    const QuadTermBlock block = t.Block();
    const QuadCsr expected = OracleBuild({&block, 1}, 500);
    // The build is called from inside pool tasks, where it must finish without relying on free
    // workers and still give the oracle's result.
    auto forms = GlobalThreadPool.ParallelCollect<std::uint64_t>(0, 2, 2, [&](std::uint64_t, std::uint64_t) {
        return BuildQuadCsr({&block, 1}, 500);
    });
    for (const auto &f : forms) ExpectSameForm(f, expected);
}

// Without terms, the form is not empty: it keeps the none row with offsets {0, 0}, whether there
// are no blocks or only empty ones.
TEST(BuildQuadCsr, NoBlocksOrEmptyBlocksGiveTheZeroForm) {
    const TermArrays empty;
    const std::vector<QuadTermBlock> none;
    const std::vector<QuadTermBlock> empties = {empty.Block(), empty.Block()};
    for (const auto &blocks : {none, empties}) {
        const QuadCsr form = BuildQuadCsr(blocks, 4);
        EXPECT_EQ(form.row_ids, (QuadArray<std::uint32_t>{4}));
        EXPECT_EQ(form.row_offsets, (QuadArray<std::uint64_t>{0, 0}));
        EXPECT_TRUE(form.col_ids.empty());
        EXPECT_TRUE(form.values.empty());
        EXPECT_EQ(form.none_id, 4u);
    }
}

// A row whose sums all vanish is removed, but the none row stays even when it holds nothing.
TEST(BuildQuadCsr, CancellingTermsLeaveNoRowButTheNoneRow) {
    TermArrays t;
    t.Add(PackQuadKey(0, 1), 1.5);
    t.Add(PackQuadKey(0, 1), -1.5);
    QuadTermBlock block = t.Block();
    QuadCsr form = BuildQuadCsr({&block, 1}, 2);
    EXPECT_EQ(form.row_ids, (QuadArray<std::uint32_t>{2}));
    EXPECT_EQ(form.row_offsets, (QuadArray<std::uint64_t>{0, 0}));

    t.Add(PackQuadKey(1, 1), 3.0);
    // Taken again because adding the third term may have moved the vectors the old block viewed.
    block = t.Block();
    form = BuildQuadCsr({&block, 1}, 2);
    EXPECT_EQ(form.row_ids, (QuadArray<std::uint32_t>{1, 2}));
    // Row 1 owns entry 0, and the none row's range from 1 to 1 is empty. Row 0 is gone because 1.5
    // - 1.5 left it nothing.
    EXPECT_EQ(form.row_offsets, (QuadArray<std::uint64_t>{0, 1, 1}));
    EXPECT_EQ(form.col_ids, (QuadArray<std::uint32_t>{1}));
}

TEST(BuildQuadCsr, ZeroToleranceAtTheEdges) {
    struct Case {
        std::vector<double> coefficients;
        bool kept;
    };
    const std::vector<Case> cases = {
        {{1e-11, 0.0}, false}, {{2e-10}, true}, {{0.0}, false}, {{1e-10}, false}, {{-1e-10}, false},
        {{std::numeric_limits<double>::infinity()}, true},
    };
    for (const auto &c : cases) {
        TermArrays t;
        // All values share one key, so the tolerance applies to their sum: 1e-11 + 0 is still
        // dropped.
        for (double v : c.coefficients) t.Add(PackQuadKey(3, 1), v);
        const QuadTermBlock block = t.Block();
        const QuadCsr form = BuildQuadCsr({&block, 1}, 3);
        // The first coefficient is printed to tell which case failed.
        EXPECT_EQ(form.col_ids.size(), c.kept ? 1u : 0u) << c.coefficients[0];
    }
    TermArrays t;
    // Handled apart from the table because NaN never equals itself, so the stored value has to be
    // checked with isnan.
    t.Add(PackQuadKey(3, 3), std::nan(""));
    const QuadTermBlock block = t.Block();
    const QuadCsr form = BuildQuadCsr({&block, 1}, 3);
    ASSERT_EQ(form.values.size(), 1u);
    EXPECT_TRUE(std::isnan(form.values[0]));
}

TEST(BuildQuadCsr, RepeatsSumAndColumnsComeOutAscending) {
    TermArrays t;
    t.Add(PackQuadKey(5, 5), -1.0);  // the constant first
    t.Add(PackQuadKey(1, 2), 1.0);
    t.Add(PackQuadKey(5, 4), 7.0);
    t.Add(PackQuadKey(1, 2), 2.0);
    t.Add(PackQuadKey(0, 3), 0.5);
    t.Add(PackQuadKey(1, 1), 4.0);
    t.Add(PackQuadKey(1, 2), 3.0);
    t.Add(PackQuadKey(5, 0), 2.5);
    const QuadTermBlock block = t.Block();
    const QuadCsr form = BuildQuadCsr({&block, 1}, 5);
    // Key (1, 2) appears three times and sums to 1 + 2 + 3 = 6. The none row 5 gets columns 0, 4
    // and 5; the constant was added first but comes last, because the none id is larger than every
    // variable id.
    EXPECT_EQ(form.row_ids, (QuadArray<std::uint32_t>{0, 1, 5}));
    EXPECT_EQ(form.row_offsets, (QuadArray<std::uint64_t>{0, 1, 3, 6}));
    EXPECT_EQ(form.col_ids, (QuadArray<std::uint32_t>{3, 1, 2, 0, 4, 5}));
    EXPECT_EQ(form.values, (QuadArray<double>{0.5, 4.0, 6.0, 2.5, 7.0, -1.0}));
}

// --- Merge -----------------------------------------------------------------

QuadCsr RandomForm(std::uint32_t variables, std::size_t count, std::uint32_t seed) {
    QuadTerms terms;
    const TermArrays t = RandomTerms(variables, count, seed);
    testing::AddPackedTerms(terms, t.Block(), variables);
    testing::DropNegligible(terms);
    return FormOf(terms, variables);
}

// Each form's terms are read under its own none id and written out under the given one, so
// constants and linear terms from differing forms meet.
QuadCsr OracleMerge(std::span<const QuadCsr *const> forms, std::uint32_t none_id) {
    QuadTerms terms;
    for (const QuadCsr *f : forms) testing::AddFormTerms(terms, *f);
    testing::DropNegligible(terms);
    return FormOf(terms, none_id);
}

struct MergeCase {
    std::size_t forms;
    // Counted before repeats are summed, so the resulting forms hold fewer entries.
    std::size_t terms_each;
    std::size_t threads;
};

class MergeQuadCsrRandom : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeQuadCsrRandom, MatchesOracleWithMixedNoneIds) {
    const auto [count, terms_each, threads] = GetParam();
    ScopedThreads scope(threads);
    std::vector<QuadCsr> forms;
    std::uint32_t none_id = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // One form uses only none id 40, two forms reach 70, and three or more reach 100. An id
        // such as 40 is then the constant's marker in one form and a variable in another.
        const std::uint32_t variables = 40 + static_cast<std::uint32_t>(i % 3) * 30;  // none ids 40, 70, 100
        forms.push_back(RandomForm(variables, terms_each, static_cast<std::uint32_t>(i) + 11));
        none_id = std::max(none_id, variables);
    }
    std::vector<const QuadCsr *> pointers;
    for (const auto &f : forms) pointers.push_back(&f);
    // The second value lies beyond every source's none id, so no form's none row can be taken over
    // unchanged.
    for (std::uint32_t given : {none_id, none_id + 5}) {
        const QuadCsr merged = MergeQuadCsrMany(pointers, given);
        ExpectValidForm(merged);
        ExpectSameForm(merged, OracleMerge(pointers, given));
    }
}

// Two sources per row, the scan (3 to 6 and 8 sources) and the heap (7 and 9+).
INSTANTIATE_TEST_SUITE_P(SourceCounts, MergeQuadCsrRandom,
                         ::testing::Values(MergeCase{1, 300, 1}, MergeCase{2, 300, 1}, MergeCase{3, 300, 1},
                                           MergeCase{6, 300, 8}, MergeCase{7, 300, 1}, MergeCase{8, 300, 8},
                                           MergeCase{9, 300, 1}, MergeCase{16, 2000, 8},
                                           MergeCase{4, 5000, 8}));

// Rows with many sources of disjoint columns make the scan costlier than a
// heap from the first check point on; the result must not change.
TEST(MergeQuadCsrMany, ManySourcesOfDisjointColumns) {
    for (std::uint32_t sources : {5u, 7u, 8u, 9u, 20u}) {
        std::vector<QuadCsr> forms;
        for (std::uint32_t s = 0; s < sources; ++s) {
            QuadTerms terms;
            // With 5 sources, source 0 holds columns 1, 6, 11 and source 1 holds 2, 7, 12, so none
            // coincide. The largest column, for 20 sources, is 1 + 199 * 20 + 19 = 4000, below the
            // none id 5000.
            for (std::uint32_t c = 0; c < 200; ++c) terms[{0, 1 + c * sources + s}] = 1.0 + s;
            // Source 0 already has 1.0 in this column and gets 1.25; the others gain a new entry.
            // With 5 sources the column sums to 2.25.
            terms[{0, 1}] += 0.25;  // one shared column
            // The constants alternate between -1 and 1. An even number of sources cancels them,
            // and an odd number leaves -1.
            terms[{testing::kNone, testing::kNone}] = s % 2 ? 1.0 : -1.0;
            forms.push_back(FormOf(terms, 5000));
        }
        std::vector<const QuadCsr *> pointers;
        for (const auto &f : forms) pointers.push_back(&f);
        const QuadCsr merged = MergeQuadCsrMany(pointers, 5000);
        ExpectValidForm(merged);
        ExpectSameForm(merged, OracleMerge(pointers, 5000));
    }
}

TEST(MergeQuadCsrMany, FormWithItselfDoublesAndWithItsNegationVanishes) {
    const QuadCsr form = RandomForm(30, 200, 5);
    const std::vector<const QuadCsr *> twice = {&form, &form};
    const QuadCsr doubled = MergeQuadCsrMany(twice, 30);
    EXPECT_EQ(doubled.col_ids, form.col_ids);
    ASSERT_EQ(doubled.values.size(), form.values.size());
    // Exact comparison is right here, since doubling a double of this size does not round.
    for (std::size_t i = 0; i < form.values.size(); ++i) EXPECT_EQ(doubled.values[i], 2 * form.values[i]);

    const QuadCsr negated = *form.TryNegate();
    const std::vector<const QuadCsr *> pair = {&form, &negated};
    // Each value meets its exact opposite, so all entries vanish and only the empty none row
    // remains.
    const QuadCsr zero = MergeQuadCsrMany(pair, 30);
    EXPECT_EQ(zero.row_ids, (QuadArray<std::uint32_t>{30}));
    EXPECT_EQ(zero.row_offsets, (QuadArray<std::uint64_t>{0, 0}));
    EXPECT_TRUE(zero.col_ids.empty());
}

TEST(MergeQuadCsrMany, ConstantsAndLinearTermsMeetAcrossNoneIds) {
    // 2 x0 x1 + 3 x1 - 1 (none 2) plus x1 + 4 x3 + 1.5 (none 5).
    const QuadCsr a{{0, 2}, {0, 1, 3}, {1, 1, 2}, {2, 3, -1}, 2};
    const QuadCsr b{{5}, {0, 3}, {1, 3, 5}, {1, 4, 1.5}, 5};
    const std::vector<const QuadCsr *> forms = {&a, &b};
    // Rows 2 and 5 are both none rows and merge into row 5. There x1 gets 3 + 1 = 4, x3 keeps 4,
    // and the constants in columns 2 and 5 become -1 + 1.5 = 0.5 in column 5.
    const QuadCsr merged = MergeQuadCsrMany(forms, 5);
    EXPECT_EQ(merged.row_ids, (QuadArray<std::uint32_t>{0, 5}));
    EXPECT_EQ(merged.row_offsets, (QuadArray<std::uint64_t>{0, 1, 4}));
    EXPECT_EQ(merged.col_ids, (QuadArray<std::uint32_t>{1, 1, 3, 5}));
    EXPECT_EQ(merged.values, (QuadArray<double>{2, 4, 4, 0.5}));
}

// --- Element-wise operations ----------------------------------------------

TEST(QuadCsrElementwise, ZeroFormKeepsItsShape) {
    const QuadCsr zero{{7}, {0, 0}, {}, {}, 7};
    // With no values, nothing can land within the tolerance, so none of the three operations may
    // decline.
    for (const auto &result : {zero.TryScale(3.0), zero.TryNegate(), zero.TryDivide(2.0)}) {
        ASSERT_TRUE(result.has_value());
        ExpectSameForm(*result, zero);
    }
}

TEST(QuadCsrElementwise, MapsValuesAndKeepsLayout) {
    const QuadCsr form{{0, 2}, {0, 1, 3}, {1, 1, 2}, {2, 3, -1}, 2};
    // Each operation returns a new form, which leaves the source unchanged for the layout
    // comparison below.
    const auto scaled = form.TryScale(2.0);
    const auto negated = form.TryNegate();
    const auto divided = form.TryDivide(4.0);
    ASSERT_TRUE(scaled && negated && divided);
    EXPECT_EQ(scaled->values, (QuadArray<double>{4, 6, -2}));
    EXPECT_EQ(negated->values, (QuadArray<double>{-2, -3, 1}));
    EXPECT_EQ(divided->values, (QuadArray<double>{0.5, 0.75, -0.25}));
    for (const auto *r : {&*scaled, &*negated, &*divided}) {
        EXPECT_EQ(r->row_ids, form.row_ids);
        EXPECT_EQ(r->row_offsets, form.row_offsets);
        EXPECT_EQ(r->col_ids, form.col_ids);
        EXPECT_EQ(r->none_id, form.none_id);
    }
}

TEST(QuadCsrElementwise, DeclinesWhenAValueLandsWithinTolerance) {
    // One small value beside a large one: 2e-6 * 1e-5 = 2e-11 falls within the tolerance, so the
    // whole operation declines although 4 would survive. Scaling by 1e-4 gives 2e-10, which is
    // still kept.
    const QuadCsr form{{3}, {0, 2}, {0, 1}, {2e-6, 4}, 3};
    EXPECT_FALSE(form.TryScale(1e-5).has_value());
    EXPECT_FALSE(form.TryDivide(1e5).has_value());
    EXPECT_TRUE(form.TryScale(1e-4).has_value());
}

TEST(QuadCsrElementwise, InfinitiesAndNaNAreStored) {
    const QuadCsr form{{3}, {0, 2}, {0, 1}, {2, -4}, 3};
    // Division by zero follows IEEE rules: 2 becomes plus infinity and -4 minus infinity. Neither
    // is near zero, so the form accepts them.
    const auto divided = form.TryDivide(0.0);
    ASSERT_TRUE(divided.has_value());
    EXPECT_EQ(divided->values[0], std::numeric_limits<double>::infinity());
    EXPECT_EQ(divided->values[1], -std::numeric_limits<double>::infinity());
    // Infinity divided by infinity is NaN, which must be stored too and not be taken for a
    // negligible value.
    const auto nan = divided->TryDivide(std::numeric_limits<double>::infinity());
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(nan->values[0]));
}

}  // namespace
}  // namespace libzel
