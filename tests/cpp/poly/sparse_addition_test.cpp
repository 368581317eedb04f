// Sums of a large sparse form and an addend of a few terms: the sum leaves
// the form for the term table, and its terms and their order equal those of
// the table road.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "poly_support.hpp"

namespace libzel::testing {
namespace {

// Runs each addend through the binary and in-place additions and compares the resulting term
// lists, order included. MakeForm builds the large operand, Lin and Quad build the small ones, and
// the fixture gets its expected list by converting the form with AsTable before adding. Each
// result must also have no sparse form left. The none id 12 lies below the allocator's 16
// variables, so a case can use a variable id above it.
constexpr IndexType kNone = 12;

// x_i x_j for i < j < 8 (28 entries, rows 0..6), then x_0..x_3 when
// `linear`, then the constant 7 when `constant`; none id 12.
Poly MakeForm(const std::shared_ptr<VariableAllocator> &alloc, bool linear, bool constant) {
    std::vector<std::uint32_t> rows, cols;
    std::vector<std::uint64_t> offsets{0};
    std::vector<double> values;
    for (std::uint32_t i = 0; i < 7; ++i) {
        rows.push_back(i);
        for (std::uint32_t j = i + 1; j < 8; ++j) {
            cols.push_back(j);
            // Coefficients run from 1.5 for x_0 x_1 to 10.5 for x_6 x_7. The row lengths shrink
            // from 7 to 1, so the offsets read 0, 7, 13, 18, 22, 25, 27, 28.
            values.push_back(1.0 + i + 0.5 * j);
        }
        offsets.push_back(cols.size());
    }
    // The none row is added even when it has no entries; the last offset, 28, is then simply
    // repeated.
    rows.push_back(kNone);
    if (linear) {
        for (std::uint32_t i = 0; i < 4; ++i) {
            cols.push_back(i);
            values.push_back(-2.0 - i);
        }
    }
    if (constant) {
        // In the none row a column equal to the none id marks the constant. It goes after the
        // linear entries so that the columns stay ascending.
        cols.push_back(kNone);
        values.push_back(7.0);
    }
    offsets.push_back(cols.size());
    return SparsePoly(alloc, rows, offsets, cols, values, kNone);
}

// The same terms in the term table, which the table road adds to.
Poly AsTable(Poly p) {
    // Called for its effect on p, whose terms are wanted in the table; the result is not used. As
    // p is taken by value, the work is done on the caller's copy.
    p.Expression();
    return p;
}

struct AdditionCase {
    std::string name;
    bool linear, constant;
    std::function<Poly(const std::shared_ptr<VariableAllocator> &)> addend;
};

// Form() and Addend() build new polynomials at each call, so an in-place addition in one check
// can't reach the operands of the next. They share one allocator, without which the sums would mix
// variables of different owners.
class SparseAdditionTest : public ::testing::TestWithParam<AdditionCase> {
  protected:
    std::shared_ptr<VariableAllocator> alloc = MakeRealAllocator(16);
    Poly Form() const { return MakeForm(alloc, GetParam().linear, GetParam().constant); }
    Poly Addend() const { return GetParam().addend(alloc); }
    TermVector Expected() const { return TermList(AsTable(Form()) + Addend()); }
};

TEST_P(SparseAdditionTest, BinaryOperatorsKeepTheTableOrder) {
    const Poly form = Form();
    const TermVector before = TermList(form);
    // Both operand orders are held to the same list, the one with the form on the left, so the
    // result must not show on which side the form stood.
    for (const Poly &sum : {form + Addend(), Addend() + form}) {
        EXPECT_EQ(TermList(sum), Expected());
        EXPECT_EQ(sum.sparse_form(), nullptr);
    }
    // The operand's shared form is copied, never changed.
    EXPECT_EQ(TermList(form), before);
    // The operand must still have its sparse form, so a sum may not convert it on the way.
    EXPECT_NE(form.sparse_form(), nullptr);
}

TEST_P(SparseAdditionTest, InPlaceAdditionKeepsTheTableOrder) {
    // Here no other polynomial in the test holds the form, unlike the snapshot case below.
    Poly sole = Form();
    sole += Addend();
    EXPECT_EQ(TermList(sole), Expected());
    EXPECT_EQ(sole.sparse_form(), nullptr);

    Poly moved = Form();
    moved += Poly(Addend());
    EXPECT_EQ(TermList(moved), Expected());
    EXPECT_EQ(moved.sparse_form(), nullptr);

    // A copy taken before (an iteration snapshot) keeps the old terms.
    Poly shared = Form();
    // The snapshot is taken before the addition; were the terms changed in storage common to both,
    // its list would no longer equal that of a new Form().
    const Poly snapshot = shared;
    shared += Addend();
    EXPECT_EQ(TermList(shared), Expected());
    EXPECT_EQ(TermList(snapshot), TermList(Form()));

    // The addend receiving the larger form adopts it.
    Poly small = Addend();
    // The expected list still has the form on the left, although here the form is the right
    // operand.
    small += Form();
    EXPECT_EQ(TermList(small), Expected());
    EXPECT_EQ(small.sparse_form(), nullptr);
}

Poly Lin(const std::shared_ptr<VariableAllocator> &alloc, std::vector<std::pair<IndexType, double>> terms) {
    Poly p;
    // Terms go in as listed, which lets a case present id 9 before id 5. The sum starts from a
    // polynomial without an allocator and gets its variables from the terms.
    for (auto [id, c] : terms) p += TermPoly(alloc, Symbols{id}, c);
    return p;
}

Poly Quad(const std::shared_ptr<VariableAllocator> &alloc, IndexType a, IndexType b, double c) {
    // Pair puts the smaller id first, so Quad(a, 9, 8, 2.0) has the key (8, 9).
    return TermPoly(alloc, Symbols::Pair(a, b), c);
}

// The cases vary where the addend's keys fall relative to the form's. CancellingSum adds 3 to the
// coefficient -3 of x_1, so that term must vanish while x_5 is new. Quad 6, 9 extends row 6, the
// last ordinary row, and 8, 9 would need a row of its own. Id 13 lies above the none id 12. In the
// last case the form has 28 + 4 = 32 entries, an eighth of which is 4, and the addend has 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, SparseAdditionTest,
    ::testing::Values(
        AdditionCase{"ExistingLinearKeys", true, false, [](auto a) { return Lin(a, {{1, 2.0}, {0, 3.0}}); }},
        AdditionCase{"NewLinearKeysAfterTheLast", true, false, [](auto a) { return Lin(a, {{5, 2.0}, {9, 1.0}}); }},
        AdditionCase{"NewLinearKeysOutOfOrder", true, false, [](auto a) { return Lin(a, {{9, 2.0}, {5, 1.0}}); }},
        AdditionCase{"LinearKeysAfterQuadraticOnly", false, false,
                     [](auto a) { return Lin(a, {{0, 2.0}, {11, 1.0}}); }},
        AdditionCase{"CancellingSum", true, false, [](auto a) { return Lin(a, {{1, 3.0}, {5, 1.0}}); }},
        AdditionCase{"ExistingAndNewKeys", true, false, [](auto a) { return Lin(a, {{6, 1.0}, {2, -1.0}}); }},
        AdditionCase{"NewConstant", true, false, [](auto a) { return Poly(a, 5.0); }},
        AdditionCase{"ExistingConstant", true, true, [](auto a) { return Poly(a, 5.0); }},
        AdditionCase{"CancelledConstant", true, true, [](auto a) { return Poly(a, -7.0); }},
        AdditionCase{"LinearKeyAfterTheConstant", true, true, [](auto a) { return Lin(a, {{5, 1.0}}); }},
        AdditionCase{"QuadraticKeyInTheLastRow", false, false, [](auto a) { return Quad(a, 6, 9, 2.0); }},
        AdditionCase{"QuadraticKeyInANewRow", false, false, [](auto a) { return Quad(a, 9, 8, 2.0); }},
        AdditionCase{"QuadraticKeyBeforeTheLinearPart", true, false, [](auto a) { return Quad(a, 9, 8, 2.0); }},
        AdditionCase{"SquareInANewRow", false, false, [](auto a) { return Quad(a, 10, 10, 2.0); }},
        AdditionCase{"KeyBeyondTheNoneId", true, false, [](auto a) { return Lin(a, {{13, 1.0}}); }},
        AdditionCase{"CubicKey", true, false, [](auto a) { return TermPoly(a, Symbols{8, 9, 10}, 1.0); }},
        AdditionCase{"MoreThanAnEighthOfTheForm", true, false,
                     [](auto a) { return Lin(a, {{5, 1.0}, {6, 1.0}, {7, 1.0}, {8, 1.0}, {9, 1.0}}); }}),
    [](const auto &info) { return info.param.name; });

TEST(SparseAddition, NumberAddedToALargeFormLeavesIt) {
    auto alloc = MakeRealAllocator(16);
    const Poly form = MakeForm(alloc, true, false);
    // The first form has no constant, so the number becomes a new term. The in-place form already
    // holds 7, which becomes 9.5 and then 6.
    for (double value : {2.5, -1.0}) {
        Poly sum = form + value;
        EXPECT_EQ(sum.sparse_form(), nullptr);
        EXPECT_EQ(TermList(sum), TermList(AsTable(form) + value));
        Poly in_place = MakeForm(alloc, true, true);
        in_place += value;
        EXPECT_EQ(in_place.sparse_form(), nullptr);
        EXPECT_EQ(TermList(in_place), TermList(AsTable(MakeForm(alloc, true, true)) + value));
    }
    // A constant that cancels leaves the form, as the table road erases it.
    Poly cancelled = MakeForm(alloc, true, true);
    cancelled += -7.0;
    EXPECT_EQ(TermList(cancelled), TermList(AsTable(MakeForm(alloc, true, true)) + -7.0));
}

// Many small additions to one polynomial: the first leaves the form, and
// the rest append to the table.
TEST(SparseAddition, RepeatedAdditionsGoToTheTable) {
    auto alloc = MakeRealAllocator(16);
    Poly sum = MakeForm(alloc, false, false);
    Poly table = AsTable(sum);
    // Both polynomials get the same terms in the same order. The first eight ids already occur in
    // quadratic terms, the last four are new, and all stay below the none id.
    for (IndexType id = 0; id < 12; ++id) {
        sum += TermPoly(alloc, Symbols{id}, 1.0 + id);
        table += TermPoly(alloc, Symbols{id}, 1.0 + id);
    }
    EXPECT_EQ(sum.sparse_form(), nullptr);
    EXPECT_EQ(TermList(sum), TermList(table));
    EXPECT_EQ(sum.Degree(), 2);
    EXPECT_FALSE(sum.HasConstantTerm());
    // The constant arrives after the form has been left, so this addition works on the table.
    sum += 3.0;
    EXPECT_TRUE(sum.HasConstantTerm());
    EXPECT_EQ(sum.GetConstantTerm(), 3.0);
}

}  // namespace
}  // namespace libzel::testing
