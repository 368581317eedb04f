/*
 * Checks the exact text of constraints and constraint lists in the plain, r and l (LaTeX) forms.
 * These texts depend on the process-wide GlobalPrintOptions, which some tests change in their
 * bodies, so the fixture saves the options before a test and puts them back afterwards. The list
 * tests derive the expected text from a row of labels and so check which elements a long list
 * drops. The last test calls the format functions directly, past the parsing of a format string.
 */
#include "libzel/constraint/format_constraint.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "../poly/poly_support.hpp"
#include "libzel/constraint/factories.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/settings.hpp"

namespace libzel {
namespace {

using testing::MakeAllocator;
using testing::Var;

class FormatConstraintTest : public ::testing::Test {
  protected:
    // Some texts are of infeasible conditions, which warn.
    void SetUp() override {
        saved_ = GlobalPrintOptions;
        WarningOutput = [](WarnCategory, std::string) { return true; };
    }
    void TearDown() override {
        // Runs after a failed assertion too, so a changed precision or threshold does not leak
        // into the next test of the process.
        GlobalPrintOptions = saved_;
        WarningOutput = DefaultWarningSink;
    }

    // Must stay above q: members are initialized in declaration order, and q is built from this
    // allocator.
    std::shared_ptr<VariableAllocator> allocator = MakeAllocator({VariableType::Binary});
    Poly q = Var(allocator, 0);

  private:
    PrintOptions saved_;
};

TEST_F(FormatConstraintTest, ConstraintTexts) {
    Constraint c = EqualTo(q, 3.0, "cap");
    c.SetWeight(2.0);
    EXPECT_EQ(Format("{}", c), "cap: q_0 == 3 (weight: 2)");
    EXPECT_EQ(Format("{:r}", c), "Constraint({conditional: q_0 == 3, weight: 2, label: \"cap\"})");
    EXPECT_EQ(Format("{:l}", c), "\\text{cap}\\colon\\ q_0 = 3\\ (\\text{weight}\\colon\\ 2)");
    // An empty label takes its colon and space with it in the plain and LaTeX texts, while the r
    // text keeps the field as label: "".
    c.SetLabel("");
    EXPECT_EQ(Format("{}", c), "q_0 == 3 (weight: 2)");
    EXPECT_EQ(Format("{:r}", c), "Constraint({conditional: q_0 == 3, weight: 2, label: \"\"})");
    EXPECT_EQ(Format("{:l}", c), "q_0 = 3\\ (\\text{weight}\\colon\\ 2)");
    c.SetLabel("a_b");
    EXPECT_EQ(Format("{}", c), "a_b: q_0 == 3 (weight: 2)");
    EXPECT_EQ(Format("{:r}", c), "Constraint({conditional: q_0 == 3, weight: 2, label: \"a_b\"})");
    EXPECT_EQ(Format("{:l}", c), "\\text{a\\_b}\\colon\\ q_0 = 3\\ (\\text{weight}\\colon\\ 2)");
    // fmt::runtime puts off the check of the format string to run time, where a wrong letter or a
    // second letter throws.
    EXPECT_THROW((void)Format(fmt::runtime("{:x}"), c), fmt::format_error);
    EXPECT_THROW((void)Format(fmt::runtime("{:rl}"), c), fmt::format_error);
}

TEST_F(FormatConstraintTest, PrecisionReachesWeightsAndBounds) {
    Constraint c = Clamp(q, 1.0 / 3, 2.0 / 3, "", PenaltyFormulation::Default);
    c.SetWeight(0.123456);
    // Set after the constraint is built: precision is read when the text is made, and 1/3, 2/3 and
    // 0.123456 come out as 0.333, 0.667 and 0.123.
    GlobalPrintOptions.precision = 3;
    EXPECT_EQ(Format("{}", c), "0.333 <= q_0 <= 0.667 (weight: 0.123)");
    EXPECT_EQ(Format("{:r}", c), "Constraint({conditional: 0.333 <= q_0 <= 0.667, weight: 0.123, label: \"\"})");
    EXPECT_EQ(Format("{:l}", c), "0.333 \\le q_0 \\le 0.667\\ (\\text{weight}\\colon\\ 0.123)");
}

// The backslash that a replacement brings in must not be escaped again by a later pass, or x_1
// would end up with \textbackslash in it.
TEST(EscapeLatexTest, EveryPassOnce) {
    EXPECT_EQ(detail::EscapeLatex("a\\b"), "a\\textbackslashb");
    EXPECT_EQ(detail::EscapeLatex("x_1"), "x\\_1");
    EXPECT_EQ(detail::EscapeLatex("#$%&~_^{}"), "\\#\\$\\%\\&\\textasciitilde\\_\\textasciicircum\\{\\}");
    EXPECT_EQ(detail::EscapeLatex("__"), "\\_\\_");
    EXPECT_EQ(detail::EscapeLatex("\\\\"), "\\textbackslash\\textbackslash");
}

// Lists of n constraints labelled c0, c1, ...: which labels are printed.
struct ElisionCase {
    std::size_t n;
    std::uint32_t threshold;
    std::vector<int> shown;  // -1 for the ellipsis
};

class ListElisionTest : public FormatConstraintTest, public ::testing::WithParamInterface<ElisionCase> {};

// Later entries line up behind the opening bracket: {0, -1, 2} gives c0, an ellipsis and c2 on
// three lines, and an empty row gives [].
std::string ExpectedPlain(const std::vector<int> &shown) {
    std::string text = "[";
    for (std::size_t k = 0; k < shown.size(); ++k) {
        if (k > 0) text += ",\n ";
        text += shown[k] < 0 ? std::string("...") : "c" + std::to_string(shown[k]) + ": q_0 == 1 (weight: 1)";
    }
    return text + "]";
}

TEST_P(ListElisionTest, KeepsTheEdges) {
    const ElisionCase &c = GetParam();
    ConstraintList list;
    for (std::size_t k = 0; k < c.n; ++k)
        list.push_back(std::make_shared<Constraint>(EqualTo(q, 1.0, "c" + std::to_string(k))));
    GlobalPrintOptions.constraintlist_threshold = c.threshold;
    EXPECT_EQ(Format("{}", list), ExpectedPlain(c.shown));
    // full_print overrides the threshold, which stays set, so the same list now prints all n
    // labels.
    GlobalPrintOptions.full_print = true;
    std::vector<int> all(c.n);
    for (std::size_t k = 0; k < c.n; ++k) all[k] = static_cast<int>(k);
    EXPECT_EQ(Format("{}", list), ExpectedPlain(all));
}

// An elided list keeps max(1, threshold / 2) elements at either end: threshold 5 with n = 6 keeps
// 0, 1 and 4, 5, while thresholds 0 and 1 still keep one. With n = 2 and threshold 0 the two ends
// already cover the list, so no ellipsis appears although n is over the threshold.
INSTANTIATE_TEST_SUITE_P(Cases, ListElisionTest,
                         ::testing::Values(ElisionCase{0, 100, {}}, ElisionCase{1, 0, {0}}, ElisionCase{2, 0, {0, 1}},
                                           ElisionCase{3, 0, {0, -1, 2}}, ElisionCase{2, 1, {0, 1}},
                                           ElisionCase{3, 1, {0, -1, 2}}, ElisionCase{6, 5, {0, 1, -1, 4, 5}},
                                           ElisionCase{5, 5, {0, 1, 2, 3, 4}}, ElisionCase{4, 5, {0, 1, 2, 3}}));

TEST_F(FormatConstraintTest, ListForms) {
    ConstraintList empty;
    EXPECT_EQ(Format("{}", empty), "[]");
    EXPECT_EQ(Format("{:r}", empty), "ConstraintList([])");
    EXPECT_EQ(Format("{:l}", empty), "\\begin{array}{l}\\end{array}");

    ConstraintList two{std::make_shared<Constraint>(EqualTo(q, 1.0, "")),
                       std::make_shared<Constraint>(EqualTo(q, 0.0, "z"))};
    EXPECT_EQ(Format("{}", two), "[q_0 == 1 (weight: 1),\n z: q_0 == 0 (weight: 1)]");
    // Later entries are indented by 16 columns, the width of "ConstraintList([", against one
    // column in the plain text.
    EXPECT_EQ(Format("{:r}", two),
              "ConstraintList([Constraint({conditional: q_0 == 1, weight: 1, label: \"\"}),\n"
              "                Constraint({conditional: q_0 == 0, weight: 1, label: \"z\"})])");
    EXPECT_EQ(Format("{:l}", two),
              "\\begin{array}{l}q_0 = 1\\ (\\text{weight}\\colon\\ 1)\\\\\\text{z}\\colon\\ q_0 = 0\\ "
              "(\\text{weight}\\colon\\ 1)\\end{array}");
}

TEST_F(FormatConstraintTest, DefaultThresholds) {
    ConstraintList list;
    for (int k = 0; k < 101; ++k) list.push_back(std::make_shared<Constraint>(EqualTo(q, 1.0, "")));
    const std::string one = "q_0 == 1 (weight: 1)";
    auto count = [](const std::string &text, const std::string &piece) {
        std::size_t n = 0;
        // Restarting at at + 1 counts overlapping matches too, so four dots in a row would count
        // as two ellipses.
        for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(Format("{}", list), one), 100u);
    EXPECT_EQ(count(Format("{}", list), "..."), 1u);
    list.pop_back();
    EXPECT_EQ(count(Format("{}", list), one), 100u);
    EXPECT_EQ(count(Format("{}", list), "..."), 0u);

    // One above the default LaTeX threshold, which is separate from the plain one: ten rows stay
    // until the threshold is raised to 11.
    ConstraintList eleven(list.begin(), list.begin() + 11);
    const std::string latex = Format("{:l}", eleven);
    EXPECT_EQ(count(latex, "\\vdots"), 1u);
    EXPECT_EQ(count(latex, "q_0 = 1"), 10u);
    GlobalPrintOptions.constraintlist_latex_threshold = 11;
    EXPECT_EQ(count(Format("{:l}", eleven), "\\vdots"), 0u);
}

TEST_F(FormatConstraintTest, DirectCallsRefuseAnUnknownForm) {
    Constraint c = EqualTo(q, 1.0, "");
    fmt::memory_buffer out;
    // A bad enum value gives std::runtime_error, unlike the fmt::format_error of a bad format
    // string. The empty list below shows that the refusal does not depend on having an element to
    // print.
    EXPECT_THROW(FormatConstraint(fmt::appender(out), c, static_cast<detail::PrintFormat>(2)), std::runtime_error);
    EXPECT_THROW(FormatConstraintList(fmt::appender(out), ConstraintList{}, static_cast<detail::PrintFormat>(2)),
                 std::runtime_error);
}

}  // namespace
}  // namespace libzel
