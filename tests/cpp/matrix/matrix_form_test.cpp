/*
 * Checks a dense quadratic form, x^T Q x + p^T x + c, over a block of consecutive variable ids.
 * Tests issue variables from an allocator, build the form at a first id, write Q and p through raw
 * pointers, then convert, evaluate, compare or print it. Results are held against independent
 * oracles: a term-by-term reference polynomial, the polynomial builder, and a plain double loop.
 * Parameterised suites supply shapes, types and seeds, while fixtures capture warnings or restore
 * the global print options. Printing or asking for the variable array changes what equality sees,
 * so the order of such calls matters.
 */
#include "libzel/matrix/matrix_form.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../poly/pool_scope.hpp"
#include "../poly/reference_poly.hpp"
#include "../poly/warning_capture.hpp"
#include "libzel/poly/evaluate.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/values.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/settings.hpp"

namespace libzel::testing {
namespace {

// Marks a value that was not supplied in the lists given to Values. The equality test also uses it
// as a coefficient that is unequal to itself.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// `count` unnamed variables of one type after `before` Binary ones.
std::shared_ptr<VariableAllocator> Allocator(VariableType type, std::size_t count, std::size_t before = 0) {
    // The tests rely on ids running from 0 in the order of issue, so the block of `count`
    // variables starts at id `before`. That number is what they pass to MatrixForm as the first
    // id.
    auto allocator = std::make_shared<VariableAllocator>();
    for (std::size_t k = 0; k < before; ++k) allocator->Allocate(VariableType::Binary, {}, {});
    for (std::size_t k = 0; k < count; ++k) allocator->Allocate(type, {}, {});
    return allocator;
}

// The position in the result serves as the variable id, so the list covers the whole allocator and
// not just the block of a form.
std::vector<VariableType> TypesOf(const VariableAllocator &allocator) {
    std::vector<VariableType> types;
    for (const auto &record : allocator.records()) types.push_back(record.type);
    return types;
}

// Random coefficients, about half of them zero, some tiny.
void Fill(MatrixForm &m, std::uint32_t seed) {
    // A fixed seed repeats the same coefficients on each run. The standard leaves the
    // distributions' exact output to the library, so expectations are computed from the filled
    // form rather than written down as numbers.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    std::uniform_int_distribution<int> kind(0, 9);
    auto draw = [&] {
        // Draws 0 to 4 give zero, 5 gives 1e-11, which conversion drops as too small, and 6 to 9
        // give a value between -3 and 3.
        const int k = kind(rng);
        return k < 5 ? 0.0 : k == 5 ? 1e-11 : value(rng);
    };
    for (std::size_t k = 0; k < m.quadratic().size(); ++k) m.quadratic().data()[k] = draw();
    for (std::size_t k = 0; k < m.linear().size(); ++k) m.linear().data()[k] = draw();
    // The constant skips `draw`, so it is not forced to zero or to a tiny value.
    m.set_constant(value(rng));
}

// The polynomial the coefficients stand for, term by term under the monomial rules.
ReferencePoly Expected(const MatrixForm &m) {
    ReferencePoly ref(TypesOf(*m.allocator()));
    const std::size_t n = m.linear().size();
    for (std::size_t i = 0; i < n; ++i) {
        // The full square is visited, so Q[i][j] and Q[j][i] both add to the same pair. A diagonal
        // entry goes in as the pair {i, i}, which the reference reduces by variable type.
        for (std::size_t j = 0; j < n; ++j) {
            const double c = m.quadratic().data()[i * n + j];
            // Each entry is tested alone, before any summing. Two mirrored entries of 6e-11 are
            // therefore both left out, although together they would make 1.2e-10.
            if (!ReferencePoly::IsZero(c)) ref.AddTerm({m.first_id() + IndexType(i), m.first_id() + IndexType(j)}, c);
        }
        const double c = m.linear().data()[i];
        if (!ReferencePoly::IsZero(c)) ref.AddTerm({m.first_id() + IndexType(i)}, c);
    }
    ref.AddTerm({}, m.constant());
    return ref;
}

// --- Construction ----------------------------------------------------------------

struct MatrixShapeCase {
    std::vector<std::size_t> shape;
    // The shape followed by itself: {2, 3} gives {2, 3, 2, 3}, one index pair for the row variable
    // and one for the column variable.
    std::vector<std::size_t> quadratic_shape;
    // Product of the dimensions: 1 for the empty shape, which means a single variable, and 0 as
    // soon as one dimension is 0.
    std::size_t n;
};

class MatrixShapes : public ::testing::TestWithParam<MatrixShapeCase> {};

TEST_P(MatrixShapes, ZeroArraysOfTheShapeTwiceAndOnce) {
    const MatrixShapeCase &c = GetParam();
    auto allocator = Allocator(VariableType::Binary, c.n);
    MatrixForm m(c.shape, allocator, 0);
    EXPECT_EQ(m.quadratic().shape(), c.quadratic_shape);
    EXPECT_EQ(m.linear().shape(), c.shape);
    EXPECT_EQ(m.quadratic().size(), c.n * c.n);
    EXPECT_EQ(m.linear().size(), c.n);
    for (std::size_t k = 0; k < m.quadratic().size(); ++k) EXPECT_EQ(m.quadratic().data()[k], 0.0);
    for (std::size_t k = 0; k < m.linear().size(); ++k) EXPECT_EQ(m.linear().data()[k], 0.0);
    EXPECT_EQ(m.constant(), 0.0);
    // A zero constant must not leave a term behind either, so the polynomial is empty and not one
    // term of value 0.
    EXPECT_EQ(m.ToPoly().size(), 0u);
    EXPECT_EQ(m.Evaluate(Values(allocator, std::vector<double>(c.n, 1.0))), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Table, MatrixShapes,
                         ::testing::Values(MatrixShapeCase{{3}, {3, 3}, 3}, MatrixShapeCase{{2, 3}, {2, 3, 2, 3}, 6},
                                           MatrixShapeCase{{}, {}, 1}, MatrixShapeCase{{0, 3}, {0, 3, 0, 3}, 0},
                                           MatrixShapeCase{{1, 1, 2}, {1, 1, 2, 1, 1, 2}, 2}));

TEST(MatrixConstruction, RefusesANullAllocator) {
    const std::vector<std::size_t> shape{2};
    try {
        MatrixForm m(shape, nullptr, 0);
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Variable allocator must not be null");
    }
}

TEST(MatrixConstruction, RefusesABlockPastTheAllocator) {
    // With ids 0 to 3 issued, a block of three fits at first id 1, since 1 + 3 = 4, but not at 2.
    // For 0xFFFFFFFF, a sum kept in 32 bits would wrap round to 2 and seem to fit.
    auto allocator = Allocator(VariableType::Binary, 4);
    const std::vector<std::size_t> shape{3};
    EXPECT_NO_THROW(MatrixForm(shape, allocator, 1));
    for (IndexType first : {2u, 4u, 0xFFFFFFFFu}) {
        try {
            MatrixForm m(shape, allocator, first);
            // ADD_FAILURE lets the loop go on to the other ids, where FAIL would leave the test.
            ADD_FAILURE() << first;
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "Invalid variable allocator");
        }
    }
    // A block of no variables needs no ids.
    EXPECT_NO_THROW(MatrixForm(std::vector<std::size_t>{0}, allocator, 100));
}

struct OversizedCase {
    std::vector<std::size_t> shape;
    std::string named;  // the shape the overflow message names; empty for a byte-count refusal
};

class OversizedShapes : public ::testing::TestWithParam<OversizedCase> {};

TEST_P(OversizedShapes, RefusedBeforeAnyAllocation) {
    const OversizedCase &c = GetParam();
    // One variable is too few for these shapes, so the constructor must report the size before it
    // looks at the block. An std::invalid_argument would match neither handler and fail the test.
    auto allocator = Allocator(VariableType::Binary, 1);
    // Road 0 asks the static check alone and road 1 the constructor. Both have to give the same
    // refusal.
    for (int road = 0; road < 2; ++road) {
        try {
            if (road == 0) MatrixForm::CheckShape(c.shape);
            else MatrixForm(c.shape, allocator, 0);
            ADD_FAILURE() << "no refusal";
        } catch (const std::overflow_error &e) {
            EXPECT_EQ(std::string(e.what()), "array size overflow: the product of the shape " + c.named +
                                                 " exceeds the maximum size 18446744073709551615");
        } catch (const ArrayTooLarge &e) {
            // Reached when the element count fits in 64 bits but the byte count does not, so just
            // the cases without a named shape may land here.
            EXPECT_TRUE(c.named.empty());
            EXPECT_STREQ(e.what(), "bad array new length");
        }
    }
}

// 2^32 * 2^32 is 2^64, one more than the maximum. The first shape overflows on its own and is
// named as given; the next two overflow once doubled, so the message names the doubled shape. With
// n = 2^31 the square holds 2^62 doubles, which fits as a count, but needs 2^65 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, OversizedShapes,
    ::testing::Values(OversizedCase{{4294967296, 4294967296}, "4294967296, 4294967296"},
                      // n fits in 64 bits, n * n does not.
                      OversizedCase{{4294967296}, "4294967296, 4294967296"},
                      OversizedCase{{65536, 65536}, "65536, 65536, 65536, 65536"},
                      // n * n fits, its bytes do not.
                      OversizedCase{{std::size_t{1} << 31}, ""}, OversizedCase{{1u << 16, 1u << 15}, ""}));

// The coefficients get their own storage in a copy, while the allocator is shared, so both forms
// still speak of the same variables.
TEST(MatrixConstruction, CopiesAreDeepAndMovesTakeEverything) {
    auto allocator = Allocator(VariableType::Real, 2);
    MatrixForm m(std::vector<std::size_t>{2}, allocator, 0);
    m.quadratic().data()[1] = 4.0;
    MatrixForm copy = m;
    copy.quadratic().data()[1] = 5.0;
    EXPECT_EQ(m.quadratic().data()[1], 4.0);
    EXPECT_NE(copy.quadratic().data(), m.quadratic().data());
    EXPECT_EQ(copy.allocator(), m.allocator());

    MatrixForm moved = std::move(copy);
    EXPECT_EQ(moved.quadratic().data()[1], 5.0);
    // Reading the moved-from form is deliberate: the move must leave its allocator pointer null.
    EXPECT_EQ(copy.allocator(), nullptr);  // NOLINT(bugprone-use-after-move)
}

// --- ToPoly ----------------------------------------------------------------------

struct ToPolyCase {
    VariableType type;
    std::vector<std::size_t> shape;
    // Also serves as the block's first id, so a non-zero value catches code that mixes up
    // positions in the block with variable ids.
    std::size_t before;  // variables issued ahead of the block
    std::uint32_t seed;
};

class MatrixToPoly : public ::testing::TestWithParam<ToPolyCase> {};

TEST_P(MatrixToPoly, MatchesTheReferencePolynomial) {
    const ToPolyCase &c = GetParam();
    // Gives 1 for the empty shape and 0 for {0}. In the latter case the block has no variables and
    // the constant alone can make a term.
    const std::size_t n = CheckedElementCount(c.shape);
    auto allocator = Allocator(c.type, n, c.before);
    MatrixForm m(c.shape, allocator, static_cast<IndexType>(c.before));
    Fill(m, c.seed);
    const Poly poly = m.ToPoly();
    EXPECT_EQ(poly.allocator(), allocator);
    // Ising diagonals sum into the constant in another order.
    EXPECT_TRUE(SameTerms(poly, Expected(m), 1e-12));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MatrixToPoly,
    ::testing::Values(ToPolyCase{VariableType::Binary, {5}, 0, 1}, ToPolyCase{VariableType::Ising, {5}, 0, 2},
                      ToPolyCase{VariableType::Integer, {5}, 0, 3}, ToPolyCase{VariableType::Real, {5}, 0, 4},
                      ToPolyCase{VariableType::Binary, {2, 3}, 4, 5}, ToPolyCase{VariableType::Ising, {3, 1, 2}, 2, 6},
                      ToPolyCase{VariableType::Real, {}, 1, 7}, ToPolyCase{VariableType::Integer, {0}, 3, 8},
                      // Large enough for the rows to be shared out to the pool.
                      ToPolyCase{VariableType::Binary, {600}, 0, 9}, ToPolyCase{VariableType::Ising, {24, 25}, 7, 10},
                      ToPolyCase{VariableType::Real, {520}, 1, 11}));

TEST(MatrixToPoly, SameResultOnOneThreadAndOnMany) {
    auto allocator = Allocator(VariableType::Integer, 700);
    MatrixForm m(std::vector<std::size_t>{700}, allocator, 0);
    Fill(m, 12);
    // Declared outside the blocks so that both results outlive the thread guards, each of which
    // covers one conversion.
    Poly serial, parallel;
    {
        ScopedThreads one(1);
        serial = m.ToPoly();
    }
    {
        ScopedThreads four(4);
        parallel = m.ToPoly();
    }
    EXPECT_TRUE(SameTerms(parallel, ReferencePoly::Of(serial)));
}

// What the builder makes of the same terms, added in the documented order.
Poly BuiltTermByTerm(const MatrixForm &m) {
    const std::size_t n = m.linear().size();
    const double *q = m.quadratic().data();
    const double *p = m.linear().data();
    auto kept = [](double v) { return !IsNear(v, 0.0); };
    // The builder is told the number of terms up front, so this first pass must apply exactly the
    // same `kept` test as the adding loops below.
    std::uint64_t count = kept(m.constant()) ? 1 : 0;
    for (std::size_t k = 0; k < n * n; ++k) count += kept(q[k]);
    for (std::size_t k = 0; k < n; ++k) count += kept(p[k]);
    PolyBuilder builder(m.allocator(), count);
    // The caller goes on to compare sparse forms, so the builder's mode is pinned here before any
    // term is added.
    EXPECT_TRUE(builder.speculative());
    const IndexType f = m.first_id();
    // Quadratic terms go in row by row, then the linear ones, then the constant. Floating-point
    // sums depend on the order of addition, and the result is compared bit by bit, so the loops
    // cannot be swapped or merged freely.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (kept(q[i * n + j])) builder.AddQuadraticTerm(f + IndexType(i), f + IndexType(j), q[i * n + j]);
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (kept(p[k])) builder.AddLinearTerm(f + IndexType(k), p[k]);
    }
    if (kept(m.constant())) builder.AddConstant(m.constant());
    return builder.Build();
}

template <typename T, typename A>
bool SameBits(const std::vector<T, A> &a, const std::vector<T, A> &b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Types are listed per variable, so that one block can mix them and hit different reduction rules
// in neighbouring rows.
struct SparseFormCase {
    std::vector<VariableType> types;  // of the block, after two Real variables
    std::uint32_t seed;
    std::size_t threads;
};

class MatrixSparseForm : public ::testing::TestWithParam<SparseFormCase> {};

// The form is written straight from the arrays; it must be the builder's to the bit.
TEST_P(MatrixSparseForm, IsTheBuildersForm) {
    const SparseFormCase &c = GetParam();
    ScopedThreads threads(c.threads);
    auto allocator = Allocator(VariableType::Real, 2);
    for (VariableType type : c.types) allocator->Allocate(type, {}, {});
    const std::size_t n = c.types.size();
    MatrixForm m(std::vector<std::size_t>{n}, allocator, 2);
    // Must run before the planted entries below, which overwrite some of its cells. Those reach
    // row 3 and column 4, so a case needs at least five variables.
    Fill(m, c.seed);
    // Entries that cancel, that are skipped one by one although their sum is
    // not, that land within the tolerance together, and that are not finite.
    double *q = m.quadratic().data();
    // Each half is under the tolerance and is skipped, although the sum 1.2e-10 would be kept.
    // Summing the mirrored pair before filtering would give a different form.
    q[0 * n + 1] = 6e-11, q[1 * n + 0] = 6e-11;
    q[0 * n + 2] = 1.0, q[2 * n + 0] = -1.0;
    // Both entries are kept on their own, but their sum is about 5e-11, so the merged term falls
    // within the tolerance.
    q[1 * n + 2] = 1.0, q[2 * n + 1] = -1.0 + 5e-11;
    q[0 * n + 3] = std::numeric_limits<double>::quiet_NaN();
    q[3 * n + 4] = std::numeric_limits<double>::infinity();
    // For a Binary variable x*x = x, so 0.25 and -0.25 meet in one linear term and cancel. For an
    // Ising variable the square is 1, so 0.25 moves to the constant and -0.25 stays.
    q[1 * n + 1] = 0.25, m.linear().data()[1] = -0.25;

    const Poly direct = m.ToPoly();
    const Poly built = BuiltTermByTerm(m);
    // ASSERT stops the test here, because the next line dereferences both pointers.
    ASSERT_TRUE(direct.sparse_form() && built.sparse_form());
    const detail::QuadCsr &a = *direct.sparse_form(), &b = *built.sparse_form();
    EXPECT_EQ(a.none_id, b.none_id);
    EXPECT_TRUE(SameBits(a.row_ids, b.row_ids));
    EXPECT_TRUE(SameBits(a.row_offsets, b.row_offsets));
    EXPECT_TRUE(SameBits(a.col_ids, b.col_ids));
    EXPECT_TRUE(SameBits(a.values, b.values));
}

std::vector<VariableType> Repeated(VariableType type, std::size_t n) { return std::vector<VariableType>(n, type); }

// Cycles through the enum values 0 to 3, so neighbouring variables differ in type and the products
// cross types.
std::vector<VariableType> Mixed(std::size_t n) {
    std::vector<VariableType> types(n);
    for (std::size_t k = 0; k < n; ++k) types[k] = static_cast<VariableType>(k % 4);
    return types;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MatrixSparseForm,
    ::testing::Values(SparseFormCase{Repeated(VariableType::Binary, 12), 31, 1},
                      SparseFormCase{Repeated(VariableType::Ising, 12), 32, 1},
                      SparseFormCase{Repeated(VariableType::Integer, 12), 33, 1},
                      SparseFormCase{Repeated(VariableType::Real, 12), 34, 1}, SparseFormCase{Mixed(13), 35, 1},
                      // Several row blocks, and several chunks joined.
                      SparseFormCase{Repeated(VariableType::Binary, 300), 36, 4},
                      SparseFormCase{Repeated(VariableType::Ising, 300), 37, 4}, SparseFormCase{Mixed(301), 38, 3}));

TEST(MatrixToPoly, WorkedExamples) {
    auto binary = Allocator(VariableType::Binary, 3);
    MatrixForm m(std::vector<std::size_t>{3}, binary, 0);
    double *q = m.quadratic().data();
    q[0] = 2;      // Q[0][0]
    q[1] = 1;      // Q[0][1]
    q[3] = 1;      // Q[1][0]
    q[5] = 1;      // Q[1][2]
    q[7] = -1;     // Q[2][1] cancels Q[1][2]
    q[8] = 1e-11;  // dropped
    m.linear().data()[2] = -1;
    m.set_constant(0.5);
    // The Binary diagonal 2*x0*x0 becomes 2*x0, and Q[0][1] + Q[1][0] gives 2*x0*x1. The pair
    // x1*x2 vanishes as 1 - 1, which leaves -1*x2 from the linear part and the constant 0.5.
    ReferencePoly expected({VariableType::Binary, VariableType::Binary, VariableType::Binary});
    expected.AddTerm({0}, 2);
    expected.AddTerm({0, 1}, 2);
    expected.AddTerm({2}, -1);
    expected.AddTerm({}, 0.5);
    EXPECT_TRUE(SameTerms(m.ToPoly(), expected));

    auto ising = Allocator(VariableType::Ising, 2);
    MatrixForm s(std::vector<std::size_t>{2}, ising, 0);
    // An Ising variable is -1 or 1, so its square is 1 and the entry 3 on the diagonal turns into
    // a constant with no variable left.
    s.quadratic().data()[0] = 3;
    ReferencePoly constant({VariableType::Ising, VariableType::Ising});
    constant.AddTerm({}, 3);
    EXPECT_TRUE(SameTerms(s.ToPoly(), constant));
}

// The conversion is a snapshot: the polynomial keeps the coefficient 1 that it was built with,
// even when the form's storage is written later.
TEST(MatrixToPoly, LaterChangesDoNotReachThePolynomial) {
    auto allocator = Allocator(VariableType::Real, 2);
    MatrixForm m(std::vector<std::size_t>{2}, allocator, 0);
    m.linear().data()[0] = 1;
    const Poly before = m.ToPoly();
    m.linear().data()[0] = 7;
    ReferencePoly expected({VariableType::Real, VariableType::Real});
    expected.AddTerm({0}, 1);
    EXPECT_TRUE(SameTerms(before, expected));
}

// --- Coefficient assignment -------------------------------------------------------

TEST(MatrixAssign, CopiesAStridedSourceByIndex) {
    auto allocator = Allocator(VariableType::Real, 3);
    MatrixForm m(std::vector<std::size_t>{3}, allocator, 0);
    const std::vector<double> source = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Strides count elements, not bytes. Element (i, j) is read at i * 1 + j * 3, so (0, 1) is
    // source[3] = 4, which lands second in the target.
    m.quadratic().Assign(NumArray<double>(source.data(), {3, 3}, {1, 3}));  // the transpose
    EXPECT_EQ(std::vector<double>(m.quadratic().data(), m.quadratic().data() + 9),
              (std::vector<double>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    // A negative stride walks backwards from the pointer given: source[8], source[4], source[0],
    // that is 9, 5, 1.
    m.linear().Assign(NumArray<double>(source.data() + 8, {3}, {-4}));
    EXPECT_EQ(std::vector<double>(m.linear().data(), m.linear().data() + 3), (std::vector<double>{9, 5, 1}));
    // A broadcast source: every row the same.
    m.quadratic().Assign(NumArray<double>(source.data(), {3, 3}, {0, 1}));
    // The row stride of 0 reads the first three elements again for each row.
    EXPECT_EQ(std::vector<double>(m.quadratic().data(), m.quadratic().data() + 9),
              (std::vector<double>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
}

TEST(MatrixAssign, ItsOwnTransposeIsReadBeforeWriting) {
    auto allocator = Allocator(VariableType::Real, 3);
    MatrixForm m(std::vector<std::size_t>{3}, allocator, 0);
    for (std::size_t k = 0; k < 9; ++k) m.quadratic().data()[k] = double(k);
    // Source and target are the same memory. A plain element-by-element copy would put 3 into cell
    // 1 and later read that 3 back for cell 3, where the transpose needs the old value 1.
    m.quadratic().Assign(NumArray<double>(m.quadratic().data(), {3, 3}, {1, 3}));
    EXPECT_EQ(std::vector<double>(m.quadratic().data(), m.quadratic().data() + 9),
              (std::vector<double>{0, 3, 6, 1, 4, 7, 2, 5, 8}));
    // Reversed onto itself.
    for (std::size_t k = 0; k < 3; ++k) m.linear().data()[k] = double(k);
    // Copied in place without reading first, this would give 2, 1, 2, since cell 0 is overwritten
    // before the last step reads it.
    m.linear().Assign(NumArray<double>(m.linear().data() + 2, {3}, {-1}));
    EXPECT_EQ(std::vector<double>(m.linear().data(), m.linear().data() + 3), (std::vector<double>{2, 1, 0}));
}

// `quadratic` picks which of the two arrays is assigned to, and `expected` is that array's own
// shape as the message prints it.
struct WrongShapeCase {
    std::vector<std::size_t> target;
    std::vector<std::size_t> source;
    bool quadratic;
    std::string expected;
};

class MatrixAssignShape : public ::testing::TestWithParam<WrongShapeCase> {};

TEST_P(MatrixAssignShape, RefusedAndUnchanged) {
    const WrongShapeCase &c = GetParam();
    auto allocator = Allocator(VariableType::Real, CheckedElementCount(c.target));
    MatrixForm m(c.target, allocator, 0);
    CoefficientArray &target = c.quadratic ? m.quadratic() : m.linear();
    for (std::size_t k = 0; k < target.size(); ++k) target.data()[k] = 1.5;
    const std::vector<double> source(CheckedElementCount(c.source) + 1, 9.0);
    // Strides of 1 keep any read inside the buffer: the highest index is the sum of each dimension
    // less one, so 3 for {3, 2}, where 7 elements are held.
    std::vector<std::ptrdiff_t> strides(c.source.size(), 1);
    try {
        target.Assign(NumArray<double>(source.data(), c.source, strides));
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()), "Cannot assign an array with different shape, expected shape is " + c.expected);
    }
    // The source is filled with 9.0, so a single element copied before the refusal would show up
    // here.
    for (std::size_t k = 0; k < target.size(); ++k) EXPECT_EQ(target.data()[k], 1.5);
}

// An equal element count is not enough: {9} is refused for {3, 3} and {3, 1} for {3}. Nor is a
// one-element array accepted where the shape is empty.
INSTANTIATE_TEST_SUITE_P(Table, MatrixAssignShape,
                         ::testing::Values(WrongShapeCase{{3}, {2, 2}, true, "{3, 3}"},
                                           WrongShapeCase{{3}, {9}, true, "{3, 3}"},
                                           WrongShapeCase{{3}, {3, 1}, false, "{3}"},
                                           WrongShapeCase{{2, 3}, {3, 2}, false, "{2, 3}"},
                                           WrongShapeCase{{}, {1}, true, "{}"},
                                           WrongShapeCase{{}, {1}, false, "{}"}));

// --- Variable array -------------------------------------------------------------

TEST(MatrixVariableArray, MadeOnceFromTheBlock) {
    auto allocator = Allocator(VariableType::Integer, 6, 3);
    // The form is const, yet the array can be made on first request. The second call must return
    // the same object, which the address comparison checks.
    const MatrixForm m(std::vector<std::size_t>{2, 3}, allocator, 3);
    PolyArray &x = m.GetVariableArray();
    EXPECT_EQ(&x, &m.GetVariableArray());
    EXPECT_EQ(x.shape(), (std::vector<std::size_t>{2, 3}));
    // Iteration goes in row-major order, so ids count up from the block's first id without a gap,
    // from 3 to 8.
    IndexType id = 3;
    for (const Poly &element : x) {
        EXPECT_TRUE(element == Poly(allocator, Symbols{id}));
        ++id;
    }
}

// --- Evaluation -----------------------------------------------------------------

class MatrixEvaluate : public WarningCapture {};

// The same sum written the obvious way.
double Direct(const MatrixForm &m, const std::vector<double> &x) {
    // Here x is indexed by position in the block, not by id. No entry is filtered and no square is
    // reduced by type, which is how the form's own evaluation must behave too.
    const std::size_t n = x.size();
    double sum = m.constant();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) sum += x[i] * x[j] * m.quadratic().data()[i * n + j];
        sum += m.linear().data()[i] * x[i];
    }
    return sum;
}

TEST_F(MatrixEvaluate, EqualsThePolynomialOnValidValues) {
    std::mt19937 rng(21);
    for (VariableType type : {VariableType::Binary, VariableType::Ising, VariableType::Integer, VariableType::Real}) {
        auto allocator = Allocator(type, 6, 2);
        MatrixForm m(std::vector<std::size_t>{2, 3}, allocator, 2);
        Fill(m, 22);
        const Poly poly = m.ToPoly();
        for (int trial = 0; trial < 8; ++trial) {
            // Ids 0 and 1 lie ahead of the block and stay missing. The final check on warnings
            // shows that they cause none.
            std::vector<double> by_id(8, kNan);
            std::vector<double> x(6);
            for (std::size_t k = 0; k < 6; ++k) {
                // The remainder is cast to int before 3 is subtracted, so the result runs from -3
                // to 3 and does not wrap in unsigned arithmetic.
                const int r = static_cast<int>(rng() % 7) - 3;
                // r & 1 gives 0 or 1 for negative r as well, so each type gets values from its own
                // domain and no warning is due.
                x[k] = type == VariableType::Binary ? (r & 1) : type == VariableType::Ising ? (r < 0 ? -1 : 1) : r;
                by_id[2 + k] = x[k];
            }
            const Values values(allocator, by_id);
            const double value = m.Evaluate(values);
            EXPECT_NEAR(value, Direct(m, x), 1e-9);
            // The polynomial has lost the entries of 1e-11, while the form still counts them. With
            // |x| at most 3, one such entry is worth no more than 9e-11, so the margin of 1e-9
            // covers several.
            EXPECT_NEAR(value, libzel::Evaluate(poly, values), 1e-9);
        }
    }
    EXPECT_TRUE(warnings.empty());
}

TEST_F(MatrixEvaluate, TinyEntriesStillCount) {
    auto allocator = Allocator(VariableType::Real, 1);
    MatrixForm m(std::vector<std::size_t>{1}, allocator, 0);
    m.linear().data()[0] = 1e-11;
    // Conversion would drop this coefficient, but evaluation uses the arrays as they are: 2 *
    // 1e-11.
    EXPECT_EQ(m.Evaluate(Values(allocator, {2.0})), 2e-11);
}

TEST_F(MatrixEvaluate, OutOfDomainValuesWarnOnceAndAreUsedAsGiven) {
    auto allocator = Allocator(VariableType::Binary, 2);
    MatrixForm m(std::vector<std::size_t>{2}, allocator, 0);
    m.quadratic().data()[0] = 4.0;  // Q[0][0]: 0.5 * 0.5 * 4, no x*x = x
    m.quadratic().data()[1] = 1.0;  // Q[0][1]
    // 0.5 * 0.5 * 4 = 1 and 0.5 * 1 * 1 = 0.5, so 1.5 in total. Reducing x*x to x would give 2.5.
    // The value 0.5 enters several products but is reported a single time.
    EXPECT_EQ(m.Evaluate(Values(allocator, {0.5, 1.0})), 1.5);
    EXPECT_EQ(warnings, (std::vector<std::string>{OutOfBounds("q_0", "0.5")}));
}

TEST_F(MatrixEvaluate, AGivenDefaultReplacesEveryMissingValue) {
    auto allocator = Allocator(VariableType::Binary, 2);
    MatrixForm m(std::vector<std::size_t>{2}, allocator, 0);
    m.linear().data()[0] = 1.0;
    m.linear().data()[1] = 2.0;
    // 0.5 * 1 + 0.5 * 2 = 1.5. The given default is checked against the domain like a supplied
    // value, so each Binary variable that takes 0.5 gets its own warning.
    EXPECT_EQ(m.Evaluate(Values(allocator, {kNan, kNan}), 0.5), 1.5);
    EXPECT_EQ(warnings, (std::vector<std::string>{OutOfBounds("q_0", "0.5"), OutOfBounds("q_1", "0.5")}));
}

TEST_F(MatrixEvaluate, MissingValuesTakeTheTypeDefault) {
    struct Case {
        VariableType type;
        std::optional<double> lower, upper;
        double expected;
    };
    // Binary falls back to 0 and Ising to -1. For the others the default is 0 when the bounds
    // admit it, with a bound as near as 1e-11 counted as 0. Otherwise it is the upper bound if
    // there is one, else the lower: [2, 5] gives 5, and 2 without an upper bound gives 2.
    const std::vector<Case> cases = {
        {VariableType::Binary, {}, {}, 0},       {VariableType::Ising, {}, {}, -1},
        {VariableType::Integer, 2, 5, 5},        {VariableType::Integer, 2, {}, 2},
        {VariableType::Integer, -7, -3, -3},     {VariableType::Integer, -1, 4, 0},
        {VariableType::Real, 1e-11, 3, 0},       {VariableType::Real, 0.5, 3, 3},
        {VariableType::Real, {}, -0.25, -0.25},  {VariableType::Real, {}, -1e-11, 0},
    };
    for (const Case &c : cases) {
        auto allocator = std::make_shared<VariableAllocator>();
        allocator->Allocate(c.type, c.lower, c.upper);
        MatrixForm m(std::vector<std::size_t>{1}, allocator, 0);
        // With a coefficient of 1 and nothing else set, the result is the default itself.
        m.linear().data()[0] = 1.0;
        EXPECT_EQ(m.Evaluate(Values(allocator, {kNan})), c.expected);
    }
    EXPECT_TRUE(warnings.empty());
}

TEST_F(MatrixEvaluate, Refusals) {
    auto allocator = Allocator(VariableType::Binary, 3);
    MatrixForm m(std::vector<std::size_t>{2}, allocator, 1);
    try {
        // The block holds ids 1 and 2, so a list of two values, for ids 0 and 1, is too short.
        m.Evaluate(Values(allocator, {0, 1}));
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "list size must not be less than number of variables");
    }
    try {
        // The second allocator has the same number and type of variables. It is refused all the
        // same, because it is a different object.
        m.Evaluate(Values(Allocator(VariableType::Binary, 3), {0, 1, 1}));
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "arithmetic operation between polynomials with different variable allocator is invalid");
    }
    // Values without an allocator hold no value; every variable takes its default.
    m.linear().data()[1] = 2.0;
    // The list is read as holding nothing, and the default 1.0 applies: 2 * 1.0 from the one
    // non-zero coefficient.
    EXPECT_EQ(m.Evaluate(Values(nullptr, {kNan, kNan, kNan}), 1.0), 2.0);
}

// --- Equality -------------------------------------------------------------------

TEST(MatrixEquality, CoefficientsIdsAllocatorAndVariableArray) {
    auto allocator = Allocator(VariableType::Binary, 4);
    MatrixForm a(std::vector<std::size_t>{2}, allocator, 0);
    a.quadratic().data()[1] = 1.5;
    MatrixForm b = a;
    EXPECT_TRUE(a == b);

    // Coefficients compare exactly, with no tolerance, so even 1e-300 makes a difference.
    b.set_constant(1e-300);
    EXPECT_FALSE(a == b);
    b = a;
    b.linear().data()[0] = kNan;
    // Comparing a form with itself is still false when it holds a NaN, so equality must not take a
    // shortcut on identical addresses.
    EXPECT_FALSE(b == b);
    EXPECT_FALSE(a == MatrixForm(std::vector<std::size_t>{2}, allocator, 1));
    EXPECT_FALSE(a == MatrixForm(std::vector<std::size_t>{2}, Allocator(VariableType::Binary, 4), 0));

    // The variable arrays compare as optionals.
    b = a;
    // Asking for the array stores it in the form. One form with an array and one without are
    // unequal, although their coefficients agree; once both have it they match again.
    a.GetVariableArray();
    EXPECT_FALSE(a == b);
    b.GetVariableArray();
    EXPECT_TRUE(a == b);
}

// --- Printing -------------------------------------------------------------------

class MatrixPrinting : public ::testing::Test {
  protected:
    // The print options are global and shared by all tests in the program. Saving and restoring
    // them here keeps a changed threshold or precision from leaking, even after a failed
    // assertion.
    void SetUp() override { saved_ = GlobalPrintOptions; }
    void TearDown() override { GlobalPrintOptions = saved_; }

  private:
    PrintOptions saved_;
};

TEST_F(MatrixPrinting, TextAndRepresentation) {
    auto allocator = Allocator(VariableType::Binary, 2);
    MatrixForm m(std::vector<std::size_t>{2}, allocator, 0);
    m.quadratic().data()[1] = 1.5;
    m.quadratic().data()[2] = 1.5;
    // Entries are padded to a common width per array, so 0. lines up with 1.5 in Q, while p needs
    // no extra padding. The constant is printed bare, as 0.
    EXPECT_EQ(fmt::format("{}", m),
              "(x^T) Q x + (p^T) x + c\n"
              "where:\n"
              "  x = [q_0, q_1],\n"
              "  Q = [[ 0. ,  1.5],\n"
              "       [ 1.5,  0. ]],\n"
              "  p = [ 0.,  0.],\n"
              "  c = 0");
    m.set_constant(-2.25);
    EXPECT_EQ(fmt::format("{:r}", m),
              "Matrix({\n"
              "  variable_array: [q_0, q_1],\n"
              "  quadratic: [[ 0. ,  1.5],\n"
              "              [ 1.5,  0. ]],\n"
              "  linear: [ 0.,  0.],\n"
              "  constant: -2.25\n"
              "})");
}

TEST_F(MatrixPrinting, MultiLineVariableArraysAreReindented) {
    auto allocator = Allocator(VariableType::Ising, 4);
    MatrixForm m(std::vector<std::size_t>{2, 2}, allocator, 0);
    const std::string text = fmt::format("{}", m);
    // Later rows are indented by the width of the label plus one, so that they line up under the
    // inner bracket of the first row. The longer label in the representation needs a deeper
    // indent.
    EXPECT_NE(text.find("  x = [[s_0, s_1],\n       [s_2, s_3]],\n"), std::string::npos) << text;
    const std::string repr = fmt::format("{:r}", m);
    EXPECT_NE(repr.find("  variable_array: [[s_0, s_1],\n                   [s_2, s_3]],\n"), std::string::npos)
        << repr;
}

TEST_F(MatrixPrinting, CoefficientArraysFollowThePrintOptions) {
    auto allocator = Allocator(VariableType::Binary, 5);
    MatrixForm m(std::vector<std::size_t>{5}, allocator, 0);
    for (std::size_t k = 0; k < 25; ++k) m.quadratic().data()[k] = double(k);
    for (std::size_t k = 0; k < 5; ++k) m.linear().data()[k] = double(k);
    // The threshold works per axis: five entries exceed 4, so the first two and last two are
    // shown, for rows as well as columns. With 2, one is shown at each end.
    GlobalPrintOptions.array_threshold = 4;
    const std::string text = fmt::format("{}", m);
    EXPECT_NE(text.find("  Q = [[  0.,   1., ...,   3.,   4.],\n"
                        "       [  5.,   6., ...,   8.,   9.],\n"
                        "       ...,\n"
                        "       [ 15.,  16., ...,  18.,  19.],\n"
                        "       [ 20.,  21., ...,  23.,  24.]],\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  p = [ 0.,  1., ...,  3.,  4.],\n"), std::string::npos) << text;

    GlobalPrintOptions.array_threshold = 2;
    EXPECT_NE(fmt::format("{}", m).find("  p = [ 0., ...,  4.],\n"), std::string::npos);

    // Overrides the threshold, which is still 2 at this point.
    GlobalPrintOptions.full_print = true;
    EXPECT_NE(fmt::format("{}", m).find("  p = [ 0.,  1.,  2.,  3.,  4.],\n"), std::string::npos);

    GlobalPrintOptions.full_print = false;
    // Large enough to show all five entries again, so that the next check depends on the precision
    // alone. One small entry, 5e-7, then switches the whole array to scientific notation with
    // three decimals.
    GlobalPrintOptions.array_threshold = 1000;
    GlobalPrintOptions.precision = 3;
    m.linear().data()[0] = 5e-7;
    EXPECT_NE(fmt::format("{}", m).find("  p = [ 5.000e-07,  1.000e+00,  2.000e+00,  3.000e+00,  4.000e+00],\n"),
              std::string::npos);
}

TEST_F(MatrixPrinting, Latex) {
    auto allocator = Allocator(VariableType::Binary, 2);
    MatrixForm m(std::vector<std::size_t>{2}, allocator, 0);
    m.quadratic().data()[1] = 1.5;
    m.set_constant(3);
    EXPECT_EQ(fmt::format("{:l}", m),
              "\\begin{array}{l}x^\\top Qx + p^\\top x + c\\\\\\text{where:}\\\\\\quad\\begin{aligned}"
              "x=&\\left[\\begin{matrix}q_0& q_1\\end{matrix}\\right],\\\\"
              "Q=&\\left[\\begin{matrix} 0. &  1.5\\\\ 0. &  0. \\end{matrix}\\right],\\\\"
              "p=&\\left[\\begin{matrix} 0.&  0.\\end{matrix}\\right],\\\\"
              "c=&\\ 3\\end{aligned}\\end{array}");
    // A single variable prints without brackets, and c without the alignment mark.
    MatrixForm single(std::vector<std::size_t>{}, Allocator(VariableType::Real, 1), 0);
    // The empty shape makes Q and p plain numbers too, so there is no matrix environment around
    // them.
    EXPECT_EQ(fmt::format("{:l}", single),
              "\\begin{array}{l}x^\\top Qx + p^\\top x + c\\\\\\text{where:}\\\\\\quad\\begin{aligned}"
              "x=x_0,\\\\Q= 0.,\\\\p= 0.,\\\\c=0\\end{aligned}\\end{array}");
}

TEST_F(MatrixPrinting, LatexIgnoresThePrintOptions) {
    auto allocator = Allocator(VariableType::Binary, 5);
    MatrixForm m(std::vector<std::size_t>{5}, allocator, 0);
    m.linear().data()[0] = 1.0 / 3.0;
    GlobalPrintOptions.array_threshold = 2;
    GlobalPrintOptions.precision = 2;
    // Under these options the plain text would cut five entries down and shorten 1/3. The LaTeX
    // form must still list all of them and give six digits.
    const std::string latex = fmt::format("{:l}", m);
    EXPECT_NE(latex.find("p=&\\left[\\begin{matrix} 0.333333&  0.      &  0.      &  0.      &  0.      "
                         "\\end{matrix}\\right]"),
              std::string::npos)
        << latex;
}

TEST_F(MatrixPrinting, PrintingMakesTheVariableArray) {
    auto allocator = Allocator(VariableType::Binary, 1);
    MatrixForm m(std::vector<std::size_t>{1}, allocator, 0);
    // Taken before anything is printed, so this copy holds no variable array.
    const MatrixForm before = m;
    (void)fmt::format("{}", m);
    // No coefficient has changed. The forms differ because formatting asked for the variable array
    // and left it stored in m.
    EXPECT_FALSE(m == before);
    // fmt::runtime puts off the check of the format string until the call, so an unknown specifier
    // shows up as an exception that can be tested.
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), m), fmt::format_error);
}

}  // namespace
}  // namespace libzel::testing
