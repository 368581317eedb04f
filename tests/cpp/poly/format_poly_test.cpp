/*
 * Checks the text that polynomials print as, in the plain form, the Poly(...) form and LaTeX.
 * Terms are summed over the fixture's variables, formatted through fmt and compared with literal
 * strings. The print options are one global object that several tests change, so the fixture
 * copies it before the test body and puts it back afterwards. The tables cover signs and powers,
 * the shortening of long sums and the number of digits; the last tests cover input the formatter
 * refuses.
 */
#include "libzel/poly/format_poly.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "libzel/poly/poly.hpp"
#include "libzel/process/settings.hpp"
#include "poly_support.hpp"

namespace libzel::testing {
namespace {

// Restores the process-wide print options after each test.
class FormatPolyTest : public ::testing::Test {
  protected:
    // GoogleTest calls this even when an assertion in the test body failed, so a lowered threshold
    // or precision does not leak into later tests of the same process.
    void TearDown() override { GlobalPrintOptions = saved_; }

    // q_0, q_1, q_2 Binary (ids 0-2), n_0 Integer (id 3), x_0 Real (id 4).
    std::shared_ptr<VariableAllocator> alloc = MakeAllocator(
        {VariableType::Binary, VariableType::Binary, VariableType::Binary, VariableType::Integer,
         VariableType::Real});

    // The sum of the given terms, inserted in this order.
    Poly Sum(const std::vector<std::pair<Symbols, double>> &terms) const {
        // Starts without an allocator and takes it from the first term added. An empty list
        // therefore gives the zero polynomial without an allocator.
        Poly p;
        for (const auto &[key, c] : terms) p += TermPoly(alloc, key, c);
        return p;
    }

    static std::string Plain(const Poly &p) { return fmt::format("{}", p); }
    static std::string Repr(const Poly &p) { return fmt::format("{:r}", p); }
    static std::string Latex(const Poly &p) { return fmt::format("{:l}", p); }

  private:
    // Initialised while the fixture is constructed, before the test body can change an option;
    // GoogleTest makes a new fixture for each test.
    PrintOptions saved_ = GlobalPrintOptions;
};

// `name` becomes part of the test's name, so it must be unique in the table and hold only letters,
// digits and underscores.
struct TextCase {
    const char *name;
    std::vector<std::pair<Symbols, double>> terms;
    const char *plain;
};

class FormatPolyTableTest : public FormatPolyTest, public ::testing::WithParamInterface<TextCase> {};

// The same text in every form: plain, inside Poly(...) and as LaTeX.
TEST_P(FormatPolyTableTest, ThreeForms) {
    const TextCase &c = GetParam();
    Poly p = Sum(c.terms);
    EXPECT_EQ(Plain(p), c.plain);
    EXPECT_EQ(Repr(p), std::string("Poly(") + c.plain + ")");
    EXPECT_EQ(Latex(p), c.plain);
}

// Higher degrees print first, ties go by ids and the constant comes last, whatever the insertion
// order. A leading minus is set apart before a variable, as in "- 1.5 x_0", but not before a lone
// constant, "-1.5". A coefficient within the tolerance of one is dropped in front of a variable,
// while a constant 1 is kept. NaN shows its sign bit as the minus.
INSTANTIATE_TEST_SUITE_P(
    Texts, FormatPolyTableTest,
    ::testing::Values(
        TextCase{"quadratic", {{{2}, -1.0}, {{}, 1.0}, {{0, 1}, 2.0}}, "2 q_0 q_1 - q_2 + 1"},
        TextCase{"negative_single_term", {{{4}, -1.5}}, "- 1.5 x_0"},
        TextCase{"negative_variable", {{{4}, -1.0}}, "- x_0"},
        TextCase{"negative_constant", {{{}, -1.5}}, "-1.5"},
        TextCase{"zero", {}, "0"},
        TextCase{"power", {{{3}, -3.0}, {{3, 3}, 1.0}}, "n_0^2 - 3 n_0"},
        TextCase{"power_past_nine", {{Symbols(std::vector<IndexType>(12, 3)), 1.0}}, "n_0^12"},
        TextCase{"mixed_powers", {{{3, 3, 4}, 2.0}}, "2 n_0^2 x_0"},
        TextCase{"ties_by_ids", {{{2}, 1.0}, {{1, 2}, 1.0}, {{0, 2}, 1.0}}, "q_0 q_2 + q_1 q_2 + q_2"},
        TextCase{"unit_constant_kept", {{{}, 1.0}, {{0}, 1.0}}, "q_0 + 1"},
        TextCase{"minus_unit_constant_kept", {{{}, -1.0}, {{0}, 1.0}}, "q_0 - 1"},
        TextCase{"near_unit_dropped", {{{0}, 1.00000000005}, {{1}, -0.99999999995}}, "q_0 - q_1"},
        TextCase{"past_tolerance_printed", {{{0}, 1.0000000002}}, "1.0000000002 q_0"},
        TextCase{"general_notation", {{{0}, 1e20}, {{1}, 1.0 / 3}, {{}, 1e-07}},
                 "1e+20 q_0 + 0.333333333333333 q_1 + 1e-07"},
        TextCase{"non_finite", {{{0}, std::numeric_limits<double>::infinity()}, {{1}, -NAN}}, "inf q_0 - nan q_1"}),
    [](const auto &info) { return info.param.name; });

TEST_F(FormatPolyTest, SparseFormPrintsLikeTheTable) {
    // 2 q_0 q_1 + 3 q_1 - 1 held in the sparse form (none id 5).
    Poly p = SparsePoly(alloc, {0, 5}, {0, 1, 3}, {1, 1, 5}, {2, 3, -1}, 5);
    // Without this check the comparison could pass on a table. Row 0 holds one entry, column 1
    // with 2; row 5 holds column 1 with 3, the linear term, and column 5 with -1, the constant.
    ASSERT_NE(p.sparse_form(), nullptr);
    EXPECT_EQ(Plain(p), "2 q_0 q_1 + 3 q_1 - 1");
}

TEST_F(FormatPolyTest, NamesFollowTheAllocator) {
    Poly p = Sum({{{0}, 1.0}, {{1}, 2.0}});
    // The name changes after the polynomial is built and still shows, so names are read from the
    // allocator at printing time.
    alloc->SetName(1, "y\\_1");  // written as given, no escaping
    EXPECT_EQ(Plain(p), "q_0 + 2 y\\_1");
}

TEST_F(FormatPolyTest, DefaultThresholds) {
    auto reals = MakeRealAllocator(12);
    Poly p;
    for (IndexType i = 0; i < 12; ++i) p += TermPoly(reals, Symbols{i}, 1.0);
    // Plain: 1000 terms before summarising; LaTeX: 10, so five at each end.
    EXPECT_EQ(Plain(p), "x_0 + x_1 + x_2 + x_3 + x_4 + x_5 + x_6 + x_7 + x_8 + x_9 + x_{10} + x_{11}");
    // Twelve terms exceed the limit of 10, and five from each end leave out x_5 and x_6. Indices
    // of two digits get braces in the plain text too.
    EXPECT_EQ(Latex(p), "x_0 + x_1 + x_2 + x_3 + x_4 + \\cdots + x_7 + x_8 + x_9 + x_{10} + x_{11}");
}

struct SummaryCase {
    std::uint32_t threshold;
    std::size_t terms;
    const char *plain;
};

class FormatPolyThresholdTest : public FormatPolyTest, public ::testing::WithParamInterface<SummaryCase> {};

// Variables x_0.. with alternating signs; the elision text never takes a sign.
TEST_P(FormatPolyThresholdTest, SummarisesAroundTheElision) {
    const SummaryCase &c = GetParam();
    auto reals = MakeRealAllocator(c.terms);
    Poly p;
    for (IndexType i = 0; i < c.terms; ++i) p += TermPoly(reals, Symbols{i}, i % 2 == 0 ? 1.0 : -1.0);
    GlobalPrintOptions.poly_threshold = c.threshold;
    EXPECT_EQ(Plain(p), c.plain);
    EXPECT_EQ(Repr(p), std::string("Poly(") + c.plain + ")");
    // The full print option overrides the threshold, even a threshold of 0.
    GlobalPrintOptions.full_print = true;
    EXPECT_EQ(Plain(p).find("..."), std::string::npos);
}

// A sum is shortened when it has more terms than the threshold. Each end then shows half the
// threshold, rounded down but at least one term: 5 gives two at each end, 0 and 1 give one. Two
// terms at threshold 0 print whole, since the two ends already cover them.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, FormatPolyThresholdTest,
    ::testing::Values(SummaryCase{0, 3, "x_0 + ... + x_2"}, SummaryCase{1, 3, "x_0 + ... + x_2"},
                      SummaryCase{0, 2, "x_0 - x_1"}, SummaryCase{2, 3, "x_0 + ... + x_2"},
                      SummaryCase{3, 3, "x_0 - x_1 + x_2"}, SummaryCase{3, 4, "x_0 + ... - x_3"},
                      SummaryCase{4, 5, "x_0 - x_1 + ... - x_3 + x_4"},
                      SummaryCase{5, 6, "x_0 - x_1 + ... + x_4 - x_5"}, SummaryCase{5, 5, "x_0 - x_1 + x_2 - x_3 + x_4"},
                      SummaryCase{10, 12,
                                  "x_0 - x_1 + x_2 - x_3 + x_4 + ... - x_7 + x_8 - x_9 + x_{10} - x_{11}"}));

TEST_F(FormatPolyTest, LatexUsesItsOwnThreshold) {
    Poly p = Sum({{{0}, 1.0}, {{1}, 1.0}, {{2}, 1.0}});
    GlobalPrintOptions.poly_latex_threshold = 2;
    EXPECT_EQ(Latex(p), "q_0 + \\cdots + q_2");
    EXPECT_EQ(Plain(p), "q_0 + q_1 + q_2");
    GlobalPrintOptions.full_print = true;
    EXPECT_EQ(Latex(p), "q_0 + q_1 + q_2");
}

struct PrecisionCase {
    std::uint32_t precision;
    double coefficient;
    const char *term;
    const char *constant;
};

class FormatPolyPrecisionTest : public FormatPolyTest, public ::testing::WithParamInterface<PrecisionCase> {};

TEST_P(FormatPolyPrecisionTest, SignificantDigits) {
    const PrecisionCase &c = GetParam();
    GlobalPrintOptions.precision = c.precision;
    EXPECT_EQ(Plain(Sum({{{0}, c.coefficient}})), c.term);
    EXPECT_EQ(Plain(Sum({{{}, c.coefficient}})), c.constant);
}

// Precision counts significant digits, and 0 acts as 1: 1.5 prints as 2 and 1234 as 1e+03. The
// double 0.1 + 0.2 reads 0.3 at 15 digits and shows its rounding error at 17.
INSTANTIATE_TEST_SUITE_P(Precisions, FormatPolyPrecisionTest,
                         ::testing::Values(PrecisionCase{0, 1.5, "2 q_0", "2"}, PrecisionCase{0, 0.3, "0.3 q_0", "0.3"},
                                           PrecisionCase{0, 1234, "1e+03 q_0", "1e+03"},
                                           PrecisionCase{3, -1234.5, "- 1.23e+03 q_0", "-1.23e+03"},
                                           PrecisionCase{15, 0.1 + 0.2, "0.3 q_0", "0.3"},
                                           PrecisionCase{17, 0.1 + 0.2, "0.30000000000000004 q_0",
                                                         "0.30000000000000004"}));

TEST_F(FormatPolyTest, PrecisionPastIntMaxFails) {
    // One more than the largest 32-bit int. The coefficient below is 2 because a coefficient of 1
    // would be left out and no number formatted.
    GlobalPrintOptions.precision = 2147483648u;
    EXPECT_THROW(Plain(Sum({{{0}, 2.0}})), fmt::format_error);
}

TEST_F(FormatPolyTest, UnknownSpecificationsAndForms) {
    Poly p = Sum({{{0}, 1.0}});
    // fmt checks literal format strings during compilation; `runtime` puts the check off until the
    // call, where it can be caught as an exception.
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), p), fmt::format_error);
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:rl}"), p), fmt::format_error);
    fmt::memory_buffer out;
    // The cast makes an enum value directly and FormatPoly is called without a format string, so
    // the specification parser plays no part in this refusal.
    EXPECT_THROW(FormatPoly(fmt::appender(out), p, static_cast<detail::PrintFormat>(2)), std::runtime_error);
    try {
        (void)fmt::format(fmt::runtime("{:x}"), p);
    } catch (const fmt::format_error &e) {
        EXPECT_STREQ(e.what(), "invalid format");
    }
}

}  // namespace
}  // namespace libzel::testing
