/*
 * Checks how PolyBuilder collects terms, either as packed keys for the sparse form or in a
 * hash-map term table, and when it changes from one to the other. The choice is made at
 * construction from the allocator's variable count and an optional term estimate; without an
 * estimate it is settled in Build. Terms enter directly or through Buffer objects handed to
 * AddBuffer, and the built polynomial is compared with a ReferencePoly or a literal term list.
 * PolyTestPeer reads or forces internal state. The trace test at the end runs its scenarios in a
 * child process and matches the lines logged there.
 */
#include "libzel/poly/poly_builder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/log.hpp"
#include "poly_test_peer.hpp"
#include "random_poly.hpp"

namespace libzel::testing {
namespace {

// --- Decisions at construction ----------------------------------------------

struct DecisionCase {
    int variables;  // -1: no allocator
    std::uint64_t estimate;
    bool speculative;
    // Independent of speculative: the row with no allocator and an estimate of 65536 is buffered
    // although it cannot use the sparse form.
    bool buffered;
};

class BuilderDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(BuilderDecision, SpeculatesOnlyWhenTermsAreManyForTheVariables) {
    const auto &c = GetParam();
    auto alloc = c.variables < 0 ? nullptr : MakeRealAllocator(static_cast<std::size_t>(c.variables));
    PolyBuilder builder(alloc, c.estimate);
    EXPECT_EQ(builder.speculative(), c.speculative);
    EXPECT_EQ(PolyTestPeer::buffered(builder), c.buffered);
    // The count is 0 unless the builder speculates, so tests that pass it on to a Buffer must pass
    // speculative() along with it.
    EXPECT_EQ(builder.variable_count(), c.speculative ? static_cast<std::uint32_t>(c.variables) : 0u);
    // An estimate settles the question in the constructor, which leaves nothing for Build to
    // decide.
    EXPECT_FALSE(PolyTestPeer::decide_at_build(builder));
    // Nothing added: the zero polynomial, in sparse form only when speculating.
    const Poly result = builder.Build();
    EXPECT_EQ(result.size(), 0u);
    EXPECT_EQ(result.sparse_form() != nullptr, c.speculative);
    if (c.speculative) {
        // Even without terms the sparse form keeps one row id. The id that marks "no variable" is
        // the variable count, one past the last index, so 100 variables give none_id 100.
        EXPECT_EQ(result.sparse_form()->row_ids.size(), 1u);
        EXPECT_EQ(result.sparse_form()->none_id, static_cast<std::uint32_t>(c.variables));
    }
    EXPECT_EQ(result.allocator(), alloc);
}

// The rows bracket each limit from both sides. They fit four terms per variable, capped at 2048:
// 100 variables need 400 and 1 needs 4, while 10000 need 2048 and not 40000. Zero variables
// decline even with 5000 terms, and without an allocator only the buffering changes, between 65535
// and 65536.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, BuilderDecision,
    ::testing::Values(DecisionCase{-1, 100, false, false}, DecisionCase{-1, 65535, false, false},
                      DecisionCase{-1, 65536, false, true}, DecisionCase{0, 5000, false, false},
                      DecisionCase{100, 399, false, false}, DecisionCase{100, 400, true, true},
                      DecisionCase{10000, 2047, false, false}, DecisionCase{10000, 2048, true, true},
                      DecisionCase{1, 4, true, true}, DecisionCase{1, 3, false, false}));

// With no estimate the decision stays open until Build, even while the allocator is null. An
// allocator that exists but has no variables is different: it closes the question at once.
TEST(PolyBuilder, WithoutEstimateEnablesTheSparseFormOnceAnAllocatorIsThere) {
    PolyBuilder none(nullptr);
    EXPECT_FALSE(none.speculative());
    EXPECT_TRUE(PolyTestPeer::decide_at_build(none));
    EXPECT_TRUE(PolyTestPeer::buffered(none));

    PolyBuilder with(MakeRealAllocator(3));
    EXPECT_TRUE(with.speculative());
    EXPECT_TRUE(PolyTestPeer::decide_at_build(with));
    EXPECT_EQ(with.variable_count(), 3u);

    PolyBuilder empty(std::make_shared<VariableAllocator>());
    EXPECT_FALSE(empty.speculative());
    EXPECT_FALSE(PolyTestPeer::decide_at_build(empty));
}

// --- Single terms in every state ----------------------------------------------

enum class Target { DirectMap, Speculative, DecideAtBuild, SparseBuffer, MapBuffer, PipelineBuffer };

class TermsInEveryState : public ::testing::TestWithParam<Target> {
  protected:
    // b0 Binary, s1 Ising, n2 Integer, r3 Real.
    std::shared_ptr<VariableAllocator> alloc =
        MakeAllocator({VariableType::Binary, VariableType::Ising, VariableType::Integer, VariableType::Real});

    // A template because PolyBuilder and PolyBuilder::Buffer offer the same Add calls, so one term
    // list drives all six targets.
    template <typename Sink>
    static void AddTerms(Sink &sink) {
        sink.AddQuadraticTerm(0, 0, 1.5);  // b*b = b
        sink.AddQuadraticTerm(1, 1, 2.0);  // s*s = 1
        sink.AddQuadraticTerm(2, 2, 3.0);
        sink.AddQuadraticTerm(3, 3, 4.0);
        sink.AddQuadraticTerm(2, 0, 5.0);
        sink.AddLinearTerm(2, 6.0);
        sink.AddConstant(7.0);
        sink.AddTerm(Symbols{3}, -1.0);
        sink.AddTerm(Symbols::Pair(0, 2), 1.0);
        sink.AddLinearTerm(1, 1e-11);  // negligible alone
    }

    // The sums after reduction: the constant is 2 from s*s plus 7, and the pair {0, 2} is 5 plus 1
    // although its ids arrive in both orders. The squares of the Integer and Real variables stay,
    // and the 1e-11 term is left out because it must be dropped.
    ReferencePoly Expected() const {
        ReferencePoly r(TypesOf(*alloc));
        r.AddTerm({0}, 1.5);
        r.AddTerm({}, 9.0);
        r.AddTerm({2, 2}, 3.0);
        r.AddTerm({3, 3}, 4.0);
        r.AddTerm({0, 2}, 6.0);
        r.AddTerm({2}, 6.0);
        r.AddTerm({3}, -1.0);
        return r;
    }
};

TEST_P(TermsInEveryState, ReduceRepeatedIdsByType) {
    Poly result;
    const Target target = GetParam();
    if (target == Target::DirectMap || target == Target::Speculative || target == Target::DecideAtBuild) {
        std::optional<PolyBuilder> builder;
        // Four variables need 16 terms for the sparse form, so an estimate of 1 goes to the table
        // and 16 just qualifies.
        if (target == Target::DirectMap) builder.emplace(alloc, 1);
        if (target == Target::Speculative) builder.emplace(alloc, 16);
        if (target == Target::DecideAtBuild) builder.emplace(alloc);
        AddTerms(*builder);
        result = builder->Build();
        // DecideAtBuild ends in the table too: AddTerms makes only ten calls, fewer than the 16
        // terms that Build asks for. Speculative keeps the sparse form with the same ten, because
        // its estimate already decided.
        EXPECT_EQ(result.sparse_form() != nullptr, target == Target::Speculative);
    } else {
        const bool sparse = target == Target::SparseBuffer;
        // MapBuffer and PipelineBuffer differ only in the last argument, the expected number of
        // terms.
        PolyBuilder::Buffer buffer(alloc, 4, sparse, target == Target::PipelineBuffer ? 8192 : 10);
        AddTerms(buffer);
        EXPECT_EQ(buffer.sparse(), sparse);
        // The estimate puts the builder in the same form as the buffer, 1000 being above the 16
        // needed, so AddBuffer is tested here without a change of form.
        PolyBuilder builder(alloc, sparse ? 1000 : 1);
        builder.AddBuffer(std::move(buffer));
        result = builder.Build();
        EXPECT_EQ(result.sparse_form() != nullptr, sparse);
    }
    EXPECT_TRUE(SameTerms(result, Expected()));
}

INSTANTIATE_TEST_SUITE_P(States, TermsInEveryState,
                         ::testing::Values(Target::DirectMap, Target::Speculative, Target::DecideAtBuild,
                                           Target::SparseBuffer, Target::MapBuffer, Target::PipelineBuffer));

// --- Falling back to the term table -------------------------------------------

TEST(PolyBuilder, CubicTermMovesBufferAndBuilderToTheTable) {
    auto alloc = MakeRealAllocator(5);
    PolyBuilder builder(alloc, 100);
    ASSERT_TRUE(builder.speculative());
    builder.AddLinearTerm(4, 2.0);
    builder.AddQuadraticTerm(0, 1, 1.0);

    PolyBuilder::Buffer buffer(alloc, builder.variable_count(), builder.speculative(), 10);
    buffer.AddQuadraticTerm(1, 2, 3.0);
    buffer.AddConstant(1.0);
    // One term of degree three does not fit a packed pair, so the whole buffer leaves the sparse
    // form, including the two terms it already holds.
    buffer.AddTerm(Symbols{0, 1, 2}, 4.0);
    buffer.AddQuadraticTerm(0, 1, -1.0);
    EXPECT_FALSE(buffer.sparse());
    // Flushed first so that the move to the table has to carry over terms the builder has already
    // put away, not just those in its current buffer.
    PolyTestPeer::FlushCurrentBuffer(builder);
    builder.AddBuffer(std::move(buffer));
    EXPECT_FALSE(builder.speculative());
    // Added after the fallback to the same variable as the 2.0 before it. The expected 3.0 shows
    // that terms from both sides of the change meet in one entry.
    builder.AddLinearTerm(4, 1.0);

    const Poly result = builder.Build();
    EXPECT_EQ(result.sparse_form(), nullptr);
    ReferencePoly expected(TypesOf(*alloc));
    expected.AddTerm({4}, 3.0);
    expected.AddTerm({1, 2}, 3.0);
    expected.AddTerm({}, 1.0);
    expected.AddTerm({0, 1, 2}, 4.0);
    EXPECT_TRUE(SameTerms(result, expected));
}

TEST(PolyBuilder, VariableNewerThanTheBuilderLeavesTheSparseForm) {
    auto alloc = MakeRealAllocator(3);
    PolyBuilder builder(alloc, 100);
    builder.AddQuadraticTerm(0, 2, 1.0);
    // The builder counted three variables, so id 3 means "no variable" in its packed keys, and the
    // new variable gets index 3. Packed as it stands, 2 * x3 would read as the constant 2, which
    // is why the builder must leave the sparse form here.
    const IndexType fresh = alloc->Allocate(VariableType::Real, {}, {});
    builder.AddLinearTerm(fresh, 2.0);
    builder.AddQuadraticTerm(fresh, 1, 3.0);
    builder.AddLinearTerm(0, 4.0);
    const Poly result = builder.Build();
    EXPECT_EQ(result.sparse_form(), nullptr);
    ReferencePoly expected(TypesOf(*alloc));
    expected.AddTerm({0, 2}, 1.0);
    expected.AddTerm({3}, 2.0);
    expected.AddTerm({1, 3}, 3.0);
    expected.AddTerm({0}, 4.0);
    EXPECT_TRUE(SameTerms(result, expected));
}

TEST(PolyBuilder, CancellingTermsLeaveNothingInEitherForm) {
    auto alloc = MakeRealAllocator(100);
    // With 100 variables the sparse form needs 400 terms, so 1 selects the table and 1000 the
    // sparse form.
    for (std::uint64_t estimate : {1u, 1000u}) {
        PolyBuilder builder(alloc, estimate);
        builder.AddQuadraticTerm(3, 4, 2.5);
        builder.AddLinearTerm(7, 1.0);
        // The ids are swapped on purpose: (3, 4) and (4, 3) must land on the same entry to cancel.
        builder.AddQuadraticTerm(4, 3, -2.5);
        // Leaves 5e-11 on variable 7, not an exact zero, so the entry goes only if small
        // remainders are dropped after summing.
        builder.AddLinearTerm(7, -1.0 + 5e-11);
        builder.AddConstant(1.0);
        const Poly result = builder.Build();
        EXPECT_EQ(result.sparse_form() != nullptr, estimate == 1000u);
        EXPECT_EQ(TermList(result), (TermVector{{{}, 1.0}}));
    }
}

TEST(PolyBuilder, DecideAtBuildConfirmsByPackedTermCount) {
    auto alloc = MakeRealAllocator(100);  // the sparse form needs 400 terms
    for (std::size_t count : {399u, 400u}) {
        PolyBuilder builder(alloc);
        ReferencePoly expected(TypesOf(*alloc));
        // The ids repeat every 100 terms, so the result has just 100 entries in both runs. That
        // 400 still qualifies shows that Build counts the terms as added, before equal ones are
        // merged.
        for (std::size_t k = 0; k < count; ++k) {
            builder.AddLinearTerm(static_cast<IndexType>(k % 100), 1.0);
            expected.AddTerm({static_cast<IndexType>(k % 100)}, 1.0);
        }
        const Poly result = builder.Build();
        EXPECT_EQ(result.sparse_form() != nullptr, count == 400u);
        EXPECT_TRUE(SameTerms(result, expected));
    }
    // Nothing at all: fewer than the minimum, so a map-form zero.
    PolyBuilder empty(alloc);
    const Poly zero = empty.Build();
    EXPECT_EQ(zero.size(), 0u);
    EXPECT_EQ(zero.sparse_form(), nullptr);
}

TEST(PolyBuilder, EnablingLaterPacksTheConstantAlreadyThere) {
    auto alloc = std::make_shared<VariableAllocator>();
    PolyBuilder builder(alloc);  // no variable yet: declined
    ASSERT_FALSE(builder.speculative());
    const std::vector<Poly> constant = {Poly(alloc, 2.0)};
    // The constant goes in while the builder is not speculating, so it is stored without a "no
    // variable" id for a sparse form.
    builder.Add(constant);
    for (int i = 0; i < 3; ++i) alloc->Allocate(VariableType::Binary, {}, {});
    // Forces a second attempt now that three variables exist. The constant 2 has to be repacked
    // under the new variable count, or it would be missing from the sparse result.
    PolyTestPeer::TryEnableSparseForm(builder);
    ASSERT_TRUE(builder.speculative());
    builder.AddLinearTerm(1, 1.0);
    const Poly result = builder.Build();
    ASSERT_NE(result.sparse_form(), nullptr);
    EXPECT_EQ(TermList(result), (TermVector{{{1}, 1.0}, {{}, 2.0}}));
}

// Buffers are summed in the order they are handed over: only that order
// keeps 1 out of (1 + 1e16) - 1e16.
TEST(PolyBuilder, BuffersAreTakenInTheOrderHandedOver) {
    // Near 1e16 neighbouring doubles are 2 apart, so 1 + 1e16 rounds back to 1e16 and subtracting
    // 1e16 leaves 0, an empty polynomial. Taking 1e16 - 1e16 first leaves an exact 0, and the 1
    // survives.
    auto alloc = MakeRealAllocator(4);
    for (bool sparse : {true, false}) {
        for (const auto &[order, kept] : {std::pair{std::vector<double>{1.0, 1e16, -1e16}, false},
                                          std::pair{std::vector<double>{1e16, -1e16, 1.0}, true}}) {
            PolyBuilder builder(alloc, sparse ? 1000 : 1);
            for (double c : order) {
                PolyBuilder::Buffer buffer(alloc, builder.variable_count(), builder.speculative(), 1);
                buffer.AddQuadraticTerm(1, 2, c);
                builder.AddBuffer(std::move(buffer));
            }
            const Poly result = builder.Build();
            EXPECT_EQ(result.size(), kept ? 1u : 0u) << sparse;
        }
    }
}

TEST(PolyBuilder, MovedMapBufferKeepsItsPipeline) {
    auto alloc = MakeRealAllocator(50);
    std::vector<PolyBuilder::Buffer> buffers;
    ReferencePoly expected(TypesOf(*alloc));
    for (int b = 0; b < 4; ++b) {
        buffers.emplace_back(alloc, 0, false, 9000);  // grows and moves the earlier ones
        for (IndexType i = 0; i < 50; ++i) {
            // For b = 0 this adds the squares with coefficient 1, for b = 3 the pairs three apart
            // with coefficient 4. Each buffer already holds its terms when a later emplace_back
            // moves it, so a term lost in the move shows up in the sum.
            buffers.back().AddQuadraticTerm(i, (i + b) % 50, 1.0 + b);
            expected.AddTerm({i, static_cast<IndexType>((i + b) % 50)}, 1.0 + b);
        }
    }
    PolyBuilder builder(alloc, 1);
    for (auto &buffer : buffers) builder.AddBuffer(std::move(buffer));
    EXPECT_TRUE(SameTerms(builder.Build(), expected));
}

// --- Packed copies --------------------------------------------------------------

TEST(PolyBuilder, CopyTermRangeFromBothForms) {
    auto alloc = MakeRealAllocator(4);
    Poly table = TermPoly(alloc, Symbols::Pair(1, 3), 2.0) + TermPoly(alloc, Symbols{2}, 3.0);
    table += Poly(alloc, -1.0);
    std::vector<std::uint64_t> keys(3);
    std::vector<double> coefficients(3);
    // The 9 is the id written for a missing variable and [0, 3) the range of terms. The linear
    // term 3 * x2 becomes the pair (9, 2) and the constant (9, 9), so both sort after the real
    // pair (1, 3).
    PolyTestPeer::CopyTermRange(table, keys.data(), coefficients.data(), 9, 0, 3);
    EXPECT_EQ(keys, (std::vector<std::uint64_t>{detail::PackQuadKey(1, 3), detail::PackQuadKey(9, 2),
                                                 detail::PackQuadKey(9, 9)}));
    EXPECT_EQ(coefficients, (std::vector<double>{2.0, 3.0, -1.0}));

    // 2 x0 x1 + 3 x1 - 1 with none id 2, copied from entry 1 with none id 7.
    const Poly sparse = SparsePoly(alloc, {0, 2}, {0, 1, 3}, {1, 1, 2}, {2, 3, -1}, 2);
    keys.assign(2, 0);
    coefficients.assign(2, 0);
    // Row 0 holds entry 0 and row 2, the "no variable" row, holds entries 1 and 2, so the range
    // [1, 3) starts exactly at that row. Its id 2 must be rewritten to 7 in rows and columns
    // alike, or the keys would name the real variable x2.
    PolyTestPeer::CopyTermRange(sparse, keys.data(), coefficients.data(), 7, 1, 3);
    EXPECT_EQ(keys, (std::vector<std::uint64_t>{detail::PackQuadKey(7, 1), detail::PackQuadKey(7, 7)}));
    EXPECT_EQ(coefficients, (std::vector<double>{3.0, -1.0}));
}

// --- Trace lines ------------------------------------------------------------------

// The switch is read once per process, so the traced run is a fresh child
// that prints the lines it logged and exits with their count.
[[noreturn]] void RunBuilderScenarios(bool traced) {
    // Must come before the first builder is made, because the value seen first holds for the rest
    // of the process.
    if (traced) {
        setenv("VANTREL_TRACE_POLY", "1", 1);
    } else {
        unsetenv("VANTREL_TRACE_POLY");
    }
    std::vector<std::string> lines;
    // Installed ahead of the scenarios and limited to debug lines, so messages of other levels do
    // not change the count used as exit code.
    LoggingOutput = [&lines](LogLevel level, std::string message) {
        if (level == LogLevel::debug) lines.push_back(std::move(message));
        return true;
    };
    auto alloc = MakeRealAllocator(100);
    { PolyBuilder quiet(nullptr); }                    // nothing
    { PolyBuilder no_allocator(nullptr, 10); }         // declined
    { PolyBuilder few(alloc, 399); }                   // declined
    { PolyBuilder none(std::make_shared<VariableAllocator>(), 7); }
    {
        // 400 just meets the limit for 100 variables, so construction logs nothing and the only
        // line comes from the cubic term.
        PolyBuilder cubic(alloc, 400);
        cubic.AddLinearTerm(0, 1.0);
        cubic.AddTerm(Symbols{0, 1, 2}, 1.0);
        (void)cubic.Build();                           // moved: a buffer
    }
    {
        // Without an estimate the builder starts out speculating. Build then finds 2 terms where
        // 400 are needed and logs the fifth line.
        PolyBuilder give_up(alloc);
        give_up.AddLinearTerm(1, 1.0);
        give_up.AddLinearTerm(2, 1.0);
        (void)give_up.Build();                         // gave up
    }
    // The death test matches its pattern against the child's stderr, so the lines have to be
    // written there.
    for (const std::string &line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    std::exit(static_cast<int>(lines.size()));
}

TEST(PolyBuilderTrace, LinesOfEveryStrategyChange) {
    // The threadsafe style runs the test binary anew for the child instead of only forking, so a
    // switch value already read by the parent is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunBuilderScenarios(true), ::testing::ExitedWithCode(5),
                "PolyBuilder declined the sparse form: no variable allocator \\(10 terms, 0 variables\\) from "
                ".*poly_builder_test\\.cpp:[0-9]+ in .*RunBuilderScenarios.*\n"
                "PolyBuilder declined the sparse form: too few terms for the variable count \\(399 terms, 100 "
                "variables\\).*\n"
                "PolyBuilder declined the sparse form: no variable \\(7 terms, 0 variables\\).*\n"
                "PolyBuilder moved to the hash map: a buffer holds a term of degree three or higher \\(0 terms, "
                "100 variables\\).*\n"
                "PolyBuilder gave up the speculative sparse form: too few terms for the variable count \\(2 terms, "
                "100 variables\\)");
    // Here the exit code carries the check: with the switch unset, the same scenarios must log no
    // debug line.
    EXPECT_EXIT(RunBuilderScenarios(false), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace libzel::testing
