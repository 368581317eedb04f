/*
 * Checks MatMul and Dot over arrays of polynomials and arrays of numbers against reference sums
 * built with the polynomial operators + and *. Helpers build small operands of known coefficients,
 * and ExpectProduct recomputes a matrix product element by element, so the expected values do not
 * come from the product routines. Parameter tables then fix the result shapes and exact error
 * messages. The last tests run the same product under several thread counts and compare full term
 * lists, order included, and count the tasks queued on the global pool through its tickets. That
 * count holds only while nothing else submits to the pool.
 */
#include "libzel/numeric/matmul.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "../poly/pool_scope.hpp"
#include "../poly/poly_support.hpp"
#include "libzel/numeric/einsum.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::testing {
namespace {

// A (rows, cols) array of c·x_k over fresh variables, k row-major, c = 1 + k % 3;
// `constant` turns element 0 into the constant 2 (the general path).
PolyArray Variables(const std::shared_ptr<VariableAllocator> &alloc, std::size_t rows, std::size_t cols,
                    IndexType first, bool constant = false) {
    // With first = 0 a 2 by 3 array holds x0, 2 x1, 3 x2, x3, 2 x4, 3 x5. The allocator must
    // already own the ids first to first + rows * cols - 1.
    PolyArray a = CreatePolyArray(std::vector<std::size_t>{rows, cols});
    for (std::size_t k = 0; k < rows * cols; ++k)
        a.data()[k] = TermPoly(alloc, Symbols{static_cast<IndexType>(first + k)}, 1.0 + static_cast<double>(k % 3));
    // An array without elements has no element 0 to overwrite, hence the size check.
    if (constant && rows * cols > 0) a.data()[0] = Poly(2.0);
    return a;
}

// Strides count elements, not bytes, so this works for any two-dimensional layout. There is no
// bounds check: callers stay within the shape.
const Poly &At(const PolyArray &a, std::size_t i, std::size_t j) {
    return a.data()[static_cast<std::ptrdiff_t>(i) * a.strides()[0] + static_cast<std::ptrdiff_t>(j) * a.strides()[1]];
}

// std::get throws std::bad_variant_access when the product is a lone Poly, so use this only where
// the result keeps at least one dimension.
PolyArray Get(std::variant<Poly, PolyArray> r) { return std::get<PolyArray>(std::move(r)); }

// Σ_l left(i, l) · right(l, j) by the polynomial operators, one element at a time.
template <typename L, typename R>
void ExpectProduct(const PolyArray &result, std::size_t n, std::size_t k, std::size_t m, L left, R right) {
    // A wrong shape must stop here, because At would read outside the result. ASSERT_EQ leaves
    // only this function, and it needs a void return type; the calling test carries on.
    ASSERT_EQ(result.shape(), (std::vector<std::size_t>{n, m}));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
            // Starts as the zero polynomial, so k = 0 expects a zero in each position.
            Poly expected;
            for (std::size_t l = 0; l < k; ++l) expected += left(i, l) * right(l, j);
            EXPECT_TRUE(At(result, i, j) == expected) << i << ", " << j;
        }
    }
}

// --- every NumPy element type -------------------------------------------------

template <typename T>
class TypedMatMul : public ::testing::Test {
  protected:
    // 0, 1, 2, 3, ... cycling (for Bool8 the bytes 0, 1, 2, 255: every nonzero byte is true).
    void SetUp() override {
        // Twelve numbers are enough for the largest view taken below, 3 by 4. A larger view would
        // read past the end.
        for (std::size_t k = 0; k < 12; ++k) {
            if constexpr (std::is_same_v<T, Bool8>) {
                const std::uint8_t bytes[] = {0, 1, 2, 255};
                numbers.push_back(static_cast<Bool8>(bytes[k % 4]));
            } else {
                numbers.push_back(static_cast<T>(k % 4));
            }
        }
    }
    // A (rows, cols) view of the numbers; `transposed` reads them column-major.
    NumArray<T> View(std::size_t rows, std::size_t cols, bool transposed = false) const {
        // Element (1, 2) of a 3 by 4 view is number 1 * 4 + 2 = 6, value 2, in row-major order,
        // and number 1 + 2 * 3 = 7, value 3, when transposed. The shape is the same in both cases;
        // only the strides differ.
        const auto r = static_cast<std::ptrdiff_t>(rows), c = static_cast<std::ptrdiff_t>(cols);
        return NumArray<T>(numbers.data(), {rows, cols}, transposed ? std::vector<std::ptrdiff_t>{1, r}
                                                                    : std::vector<std::ptrdiff_t>{c, 1});
    }
    // Reads through the view's own strides and converts with NumberToDouble, so the expected sums
    // see the same element the product should see, as a double.
    static double Weight(const NumArray<T> &v, std::size_t i, std::size_t j) {
        return NumberToDouble(v.data()[static_cast<std::ptrdiff_t>(i) * v.strides()[0] +
                                       static_cast<std::ptrdiff_t>(j) * v.strides()[1]]);
    }

    std::vector<T> numbers;
};

using ElementTypes = ::testing::Types<std::int64_t, std::int32_t, std::int16_t, std::int8_t, std::uint64_t,
                                      std::uint32_t, std::uint16_t, std::uint8_t, Bool8, double, float>;
TYPED_TEST_SUITE(TypedMatMul, ElementTypes);

// Four combinations run for each element type: with and without a constant in the polynomial
// operand, and with row-major or column-major numbers.
TYPED_TEST(TypedMatMul, BothOrdersBothPathsMatchThePolynomialOperators) {
    auto alloc = MakeRealAllocator(12);
    for (const bool constant : {false, true}) {
        for (const bool transposed : {false, true}) {
            const PolyArray a = Variables(alloc, 2, 3, 0, constant);
            // The fixture's base class depends on TypeParam, so its members are found only through
            // this->.
            const NumArray<TypeParam> b = this->View(3, 4, transposed);
            ExpectProduct(Get(MatMul(a, b)), 2, 3, 4, [&](auto i, auto l) { return At(a, i, l); },
                          [&](auto l, auto j) { return Poly(this->Weight(b, l, j)); });
            ExpectProduct(Get(Dot(a, b)), 2, 3, 4, [&](auto i, auto l) { return At(a, i, l); },
                          [&](auto l, auto j) { return Poly(this->Weight(b, l, j)); });
            // Now the numbers stand on the left: 4 by 2 times 2 by 3 gives 4 by 3, and the weight
            // is indexed (i, l) instead of (l, j).
            const NumArray<TypeParam> c = this->View(4, 2, transposed);
            ExpectProduct(Get(MatMul(c, a)), 4, 2, 3, [&](auto i, auto l) { return Poly(this->Weight(c, i, l)); },
                          [&](auto l, auto j) { return At(a, l, j); });
        }
    }
}

TYPED_TEST(TypedMatMul, EmptyInnerExtentGivesZeros) {
    auto alloc = MakeRealAllocator(1);
    const PolyArray a = Variables(alloc, 2, 0, 0);
    // The first product, 2 by 0 times 0 by 3, has six elements, each an empty sum. The second, 3
    // by 2 times 2 by 0, has shape 3 by 0, so its inner loop never runs and the size check does
    // the work.
    for (const PolyArray &r : {Get(MatMul(a, this->View(0, 3))), Get(Dot(this->View(3, 2), Variables(alloc, 2, 0, 0)))}) {
        EXPECT_EQ(r.size(), r.shape()[0] * r.shape()[1]);
        for (const Poly &p : r) EXPECT_TRUE(p == 0.0);
    }
}

TYPED_TEST(TypedMatMul, VectorsGiveAPoly) {
    auto alloc = MakeRealAllocator(4);
    const PolyArray x = Variables(alloc, 1, 4, 0);
    // A one-dimensional view of the single row of x, sharing its owner. The const_cast is there
    // because x is const while the view takes a mutable pointer; the test does not write through
    // it.
    const PolyArray v(x.owner(), const_cast<Poly *>(x.data()), {4}, {1});
    const NumArray<TypeParam> w(this->numbers.data(), {4}, {1});
    Poly expected;
    // For the integer and floating types the weights are 0, 1, 2, 3 and the terms x0, 2 x1, 3 x2,
    // x3, which makes 2 x1 + 6 x2 + 3 x3. Both operand orders must give this same sum.
    for (std::size_t l = 0; l < 4; ++l) expected += At(x, 0, l) * Poly(NumberToDouble(this->numbers[l]));
    EXPECT_TRUE(std::get<Poly>(MatMul(v, w)) == expected);
    EXPECT_TRUE(std::get<Poly>(MatMul(w, v)) == expected);
    EXPECT_TRUE(std::get<Poly>(Dot(v, w)) == expected);
    EXPECT_TRUE(std::get<Poly>(Dot(w, v)) == expected);
}

TYPED_TEST(TypedMatMul, MixedAllocatorsFailOnEveryPath) {
    auto one = MakeRealAllocator(6), two = MakeRealAllocator(6);
    for (const bool constant : {false, true}) {
        PolyArray a = Variables(one, 2, 3, 0, constant);
        // Only the last element, (1, 2), belongs to the second allocator, so the mismatch has to
        // be noticed after elements that agree. The shapes fit in both orders, 2 by 3 with 3 by 2,
        // so a shape error cannot be what throws.
        a.data()[5] = Var(two, 5);
        const NumArray<TypeParam> b = this->View(3, 2);
        EXPECT_THROW(MatMul(a, b), std::invalid_argument);
        EXPECT_THROW(MatMul(b, a), std::invalid_argument);
        EXPECT_THROW(Dot(a, b), std::invalid_argument);
    }
}

// --- polynomials by polynomials -------------------------------------------------

TEST(MatMul, PolynomialsBothPathsMatchThePolynomialOperators) {
    auto alloc = MakeAllocator({VariableType::Binary, VariableType::Ising, VariableType::Integer,
                                VariableType::Real, VariableType::Binary, VariableType::Ising});
    for (const bool constant : {false, true}) {
        // Repeated ids: x·x of each variable type meets the monomial rules.
        PolyArray a = CreatePolyArray(std::vector<std::size_t>{2, 3});
        PolyArray b = CreatePolyArray(std::vector<std::size_t>{3, 2});
        // The ids rise in a and fall in b. Element (0, 0) of the product is therefore 2 x0 * -1.5
        // x5 + 2 x1 * -1.5 x3 + 2 x2 * -1.5 x1 = -3 x0 x5 - 3 x1 x3 - 3 x1 x2.
        for (std::size_t k = 0; k < 6; ++k) {
            a.data()[k] = TermPoly(alloc, Symbols{static_cast<IndexType>(k)}, 2.0);
            b.data()[k] = TermPoly(alloc, Symbols{static_cast<IndexType>(5 - k)}, -1.5);
        }
        // Element (0, 1) of b gets two terms, x0 + 1, so it is no longer a one-term polynomial.
        // Against a(0, 0) = 2 x0 it also brings in the square of x0.
        if (constant) b.data()[1] = Var(alloc, 0) + 1.0;
        ExpectProduct(Get(MatMul(a, b)), 2, 3, 2, [&](auto i, auto l) { return At(a, i, l); },
                      [&](auto l, auto j) { return At(b, l, j); });
    }
}

// Sparse-form elements times one-term elements are read from the form's
// arrays: quadratic rows (an Integer square among them), linear entries and
// the constant, against a variable of each type, a constant and a product.
TEST(MatMul, SparseFormTimesOneTermMatchesThePolynomialOperators) {
    // There are five variables, ids 0 to 4, so index 5 in the form below is the extra one: row 5
    // holds the linear entries, and its column 5 the constant. The bounds {0, 1, 2, 5} give rows 0
    // and 2 one entry each and row 5 the remaining three.
    auto alloc = MakeAllocator({VariableType::Binary, VariableType::Ising, VariableType::Integer,
                                VariableType::Real, VariableType::Binary});
    // 2 x0 x1 + 3 x2 x2 - x0 + 4 x3 + 5
    const Poly sparse = SparsePoly(alloc, {0, 2, 5}, {0, 1, 2, 5}, {1, 2, 0, 3, 5}, {2.0, 3.0, -1.0, 4.0, 5.0}, 5);
    PolyArray a = CreatePolyArray(std::vector<std::size_t>{1, 1});
    a.data()[0] = sparse;
    // x0, x1 and x2 already occur in the sparse form, while x4 does not and brings a new variable.
    // Products such as 2 x0 x1 * x4 are cubic, so the result need not stay a quadratic form.
    for (const Poly &factor : {Var(alloc, 0), Var(alloc, 1), Var(alloc, 2), Var(alloc, 4), Poly(alloc, -2.5),
                               TermPoly(alloc, Symbols::Pair(0, 4), 1.5)}) {
        PolyArray b = CreatePolyArray(std::vector<std::size_t>{1, 1});
        b.data()[0] = factor;
        const PolyArray r = Get(MatMul(a, b));
        // The number of terms in the factor is printed on failure as a hint to which factor was in
        // use.
        EXPECT_TRUE(At(r, 0, 0) == sparse * factor) << TermList(factor).size();
    }
}

TEST(MatMul, MixedAllocatorsFail) {
    auto one = MakeRealAllocator(4), two = MakeRealAllocator(4);
    const PolyArray a = Variables(one, 2, 2, 0), b = Variables(two, 2, 2, 0);
    // Pointers let one loop try both operand orders without copying the arrays.
    for (const auto &[left, right] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        try {
            MatMul(*left, *right);
            // Reached only when MatMul returns normally. The try block is used instead of
            // EXPECT_THROW because the message text is compared too.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "arithmetic operation between polynomials with different variable allocator is invalid");
        }
        EXPECT_THROW(Dot(*left, *right), std::invalid_argument);
    }
}

TEST(MatMul, ConstantsAloneNeedNoAllocator) {
    PolyArray a = CreatePolyArray(std::vector<std::size_t>{2, 2});
    for (std::size_t k = 0; k < 4; ++k) a.data()[k] = Poly(static_cast<double>(k));
    const PolyArray r = Get(MatMul(a, a));
    // The array is {{0, 1}, {2, 3}}, so element (1, 1) of its square is 2 * 1 + 3 * 3 = 11.
    EXPECT_TRUE(At(r, 1, 1) == 2.0 * 1.0 + 3.0 * 3.0);
    EXPECT_EQ(At(r, 1, 1).allocator(), nullptr);
}

// --- shapes and messages --------------------------------------------------------

struct MatMulShapeCase {
    // An empty shape stands for a zero-dimensional operand.
    std::vector<std::size_t> a, b;
    bool dot;
    // Empty without a message means the product is a lone Poly and not an array.
    std::vector<std::size_t> result;  // empty with a message: refused
    std::string message;
};

class ProductShapes : public ::testing::TestWithParam<MatMulShapeCase> {};

TEST_P(ProductShapes, FollowNumPy) {
    const MatMulShapeCase &c = GetParam();
    auto alloc = MakeRealAllocator(1);
    PolyArray a = CreatePolyArray(c.a), b = CreatePolyArray(c.b);
    // Only shapes and messages matter here, so one variable fills both operands.
    for (Poly &p : a) p = Var(alloc, 0);
    for (Poly &p : b) p = Var(alloc, 0);
    const auto call = [&] { return c.dot ? Dot(a, b) : MatMul(a, b); };
    if (!c.message.empty()) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(e.what(), c.message);
        }
        // A refused case has no result whose shape could be checked.
        return;
    }
    const auto r = call();
    if (c.result.empty()) {
        EXPECT_TRUE(std::holds_alternative<Poly>(r));
    } else {
        EXPECT_EQ(std::get<PolyArray>(r).shape(), c.result);
    }
}

// The common start of the core mismatch message. Each case appends the sizes, the second operand's
// extent first: {2, 3} by {4, 5} ends in "4 is different from 3)".
const std::string kCore = "matmul: Input operand 1 has a mismatch in its core dimension 0, with gufunc signature "
                          "(n?,k),(k,m?)->(n?,m?) (size ";

// matmul broadcasts leading extents: {2, 1, 3, 4} by {5, 4, 6} has batches {2, 1} and {5}, hence
// {2, 5, 3, 6}. dot joins them instead: {2, 3, 4} by {5, 4, 6} gives {2, 3, 5, 6}. With {2, 3, 4}
// by {3, 5, 6} both the batch and the core disagree, and the core is what gets reported. Two
// vectors of unequal length given to dot yield matmul's message, while the other dot mismatches
// yield the "not aligned" one.
INSTANTIATE_TEST_SUITE_P(
    MatMulAndDot, ProductShapes,
    ::testing::Values(
        MatMulShapeCase{{3}, {3}, false, {}, ""}, MatMulShapeCase{{3}, {3, 5}, false, {5}, ""},
        MatMulShapeCase{{4, 3}, {3}, false, {4}, ""}, MatMulShapeCase{{3}, {2, 3, 5}, false, {2, 5}, ""},
        MatMulShapeCase{{2, 4, 3}, {3}, false, {2, 4}, ""}, MatMulShapeCase{{2, 1, 3, 4}, {5, 4, 6}, false, {2, 5, 3, 6}, ""},
        MatMulShapeCase{{1, 3, 4}, {4, 2}, false, {1, 3, 2}, ""}, MatMulShapeCase{{0, 3}, {3, 2}, false, {0, 2}, ""},
        MatMulShapeCase{{2, 0}, {0, 3}, false, {2, 3}, ""}, MatMulShapeCase{{0, 2, 3}, {3, 4}, false, {0, 2, 4}, ""},
        MatMulShapeCase{{}, {3}, false, {},
                  "matmul: Input operand 0 does not have enough dimensions (has 0, gufunc core with signature "
                  "(n?,k),(k,m?)->(n?,m?) requires 1)"},
        MatMulShapeCase{{3}, {}, false, {},
                  "matmul: Input operand 1 does not have enough dimensions (has 0, gufunc core with signature "
                  "(n?,k),(k,m?)->(n?,m?) requires 1)"},
        MatMulShapeCase{{3}, {4}, false, {}, kCore + "4 is different from 3)"},
        MatMulShapeCase{{2, 3}, {4, 5}, false, {}, kCore + "4 is different from 3)"},
        MatMulShapeCase{{2, 4, 5}, {3}, false, {}, kCore + "3 is different from 5)"},
        MatMulShapeCase{{2, 3, 4}, {3, 5, 6}, false, {}, kCore + "5 is different from 4)"},
        MatMulShapeCase{{2, 3, 4}, {3, 4, 5}, false, {}, "Invalid operand shapes"},
        MatMulShapeCase{{}, {}, true, {}, ""}, MatMulShapeCase{{}, {2, 3}, true, {2, 3}, ""},
        MatMulShapeCase{{2, 3}, {}, true, {2, 3}, ""}, MatMulShapeCase{{3}, {3}, true, {}, ""},
        MatMulShapeCase{{2, 3}, {3}, true, {2}, ""}, MatMulShapeCase{{2, 3, 4}, {4}, true, {2, 3}, ""},
        MatMulShapeCase{{3}, {3, 4}, true, {4}, ""}, MatMulShapeCase{{2, 3}, {5, 3, 4}, true, {2, 5, 4}, ""},
        MatMulShapeCase{{2, 3, 4}, {5, 4, 6}, true, {2, 3, 5, 6}, ""}, MatMulShapeCase{{4}, {2, 4, 3}, true, {2, 3}, ""},
        MatMulShapeCase{{3}, {4}, true, {}, kCore + "4 is different from 3)"},
        MatMulShapeCase{{2, 3}, {4}, true, {}, "shapes (2, 3) and (4, 1) not aligned: 4 (dim 0) != 3 (dim 1)"},
        MatMulShapeCase{{3}, {4, 5}, true, {}, "shapes (3) and (4, 5) not aligned: 4 (dim 0) != 3 (dim 0)"},
        MatMulShapeCase{{2, 3}, {4, 5}, true, {}, "shapes (2, 3) and (4, 5) not aligned: 4 (dim 0) != 3 (dim 1)"},
        MatMulShapeCase{{2, 3, 4}, {5, 6, 7}, true, {},
                  "shapes (2, 3, 4) and (5, 6, 7) not aligned: 6 (dim 1) != 4 (dim 2)"}));

TEST(MatMul, BatchCountOverflowIsRefusedBeforeAnything) {
    // The batches {2^40, 1} and {2^40} broadcast to {2^40, 2^40}, that is 2^80 products. The zero
    // extents keep the operands themselves empty, and the inner extents agree at 2, so the
    // overflow is the one reason to refuse.
    const std::size_t big = std::size_t{1} << 40;
    PolyArray a = CreatePolyArray(std::vector<std::size_t>{big, 1, 0, 2});
    PolyArray b = CreatePolyArray(std::vector<std::size_t>{big, 2, 0});
    (void)a;
    (void)b;
    // Shapes without elements: the batch extents multiply past 2^64 - 1.
    EXPECT_THROW(MatMul(a, b), std::overflow_error);
}

// --- threads ------------------------------------------------------------------

// Each element is built by one thread from its pairs in order, and an element
// cut into pieces is cut the same way whatever the thread count.
TEST(MatMul, ResultDoesNotDependOnTheThreadCount) {
    auto alloc = MakeRealAllocator(70000);
    // a uses ids 0 to 599 and b ids 600 to 799, so the operands share no variable. The constant in
    // a sends the product along the general path.
    const PolyArray a = Variables(alloc, 30, 20, 0, true), b = Variables(alloc, 20, 10, 600);
    PolyArray row = Variables(alloc, 1, 70000, 0);
    const PolyArray x(row.owner(), row.data(), {70000}, {1});
    std::vector<double> w(70000);
    // The weights run from -0.5 to 1.0 and are exactly 0 where k % 7 is 2, so one pair in seven
    // contributes nothing to the long sum.
    for (std::size_t k = 0; k < w.size(); ++k) w[k] = 0.25 * static_cast<double>(k % 7) - 0.5;
    const NumArray<double> weights(w.data(), {70000}, {1});

    // One entry per thread count. A run lists the 300 elements of the matrix product and then the
    // two long vector products, as terms in order with coefficients compared exactly.
    std::vector<std::vector<std::vector<std::pair<std::vector<IndexType>, double>>>> runs;
    for (const std::size_t threads : {1, 2, 8}) {
        ScopedThreads scope(threads);
        const PolyArray g = Get(MatMul(a, b));
        std::vector<std::vector<std::pair<std::vector<IndexType>, double>>> run;
        for (const Poly &p : g) run.push_back(TermList(p));
        run.push_back(TermList(std::get<Poly>(MatMul(x, weights))));
        run.push_back(TermList(std::get<Poly>(Dot(weights, x))));
        runs.push_back(std::move(run));
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
    // Equal runs could still be equally wrong, so the matrix product is also checked against the
    // operators.
    ExpectProduct(Get(MatMul(a, b)), 30, 20, 10, [&](auto i, auto l) { return At(a, i, l); },
                  [&](auto l, auto j) { return At(b, l, j); });
}

// The tasks queued on the global pool since the ticket `before`: tickets
// rise by one per queued task, and this call queues one of its own.
std::uint64_t TasksSince(ThreadPool::Ticket before) {
    std::vector<ThreadPool::Task> one;
    one.emplace_back([] {});
    return GlobalThreadPool.SubmitTasks(one) - before - 1;
}
// Yields the ticket of its own probe task, T. If a product then queues three tasks, T + 1 to T +
// 3, the next probe gets T + 4 and TasksSince(T) returns T + 4 - T - 1 = 3.
ThreadPool::Ticket NextTicket() { return TasksSince(0) + 1; }

struct RowSplitCase {
    // Becomes part of the test name, so GoogleTest needs it unique in the list and made of
    // letters, digits and underscores.
    const char *name;
    std::vector<std::size_t> left, right;
    bool general;  // the left elements not single variables
    bool dot;
    // Tasks queued at 4 threads: one fewer than min(rows, 4) per matrix.
    std::uint64_t tasks;
};

class RowSplit : public ::testing::TestWithParam<RowSplitCase> {};

// Rows of the left operand are shared over the pool, min(rows, threads)
// chunks for each matrix of a batch, the caller taking the last: a product
// of one row, whatever its columns, queues nothing and runs on the calling
// thread. Each element is built by one builder from its pairs in order, so
// the terms, their order included, do not change with the thread count.
TEST_P(RowSplit, ChunksByRowsAndTermsWhateverTheThreads) {
    const auto &c = GetParam();
    auto alloc = MakeRealAllocator(4096);
    const auto count = [](const std::vector<std::size_t> &shape) {
        std::size_t n = 1;
        for (std::size_t e : shape) n *= e;
        return n;
    };
    PolyArray left = CreatePolyArray(c.left);
    for (std::size_t k = 0; k < left.size(); ++k) {
        // Multiples of 0.1 are mostly inexact in binary, so a changed order of additions can show
        // in the last bits of a coefficient.
        left.data()[k] = TermPoly(alloc, Symbols{static_cast<IndexType>(k)}, 0.1 * static_cast<double>(k % 7) + 0.3);
        // Neighbouring elements then share a variable, so terms of different pairs have to be
        // merged.
        if (c.general) left.data()[k] += 0.7 * Var(alloc, static_cast<IndexType>(k + 1));
    }
    std::vector<double> numbers(count(c.right));
    // The numbers lie between -0.7 and -0.3 and the left coefficients are positive, so no term
    // vanishes or cancels.
    for (std::size_t k = 0; k < numbers.size(); ++k) numbers[k] = 0.1 * static_cast<double>(k % 5) - 0.7;
    std::vector<std::ptrdiff_t> strides(c.right.size(), 1);
    // Row-major strides, filled from the last axis back: {3, 40, 30} gives {1200, 30, 1}. The
    // shape needs at least one extent, since size() - 1 would wrap around on an empty one.
    for (std::size_t a = c.right.size() - 1; a > 0; --a)
        strides[a - 1] = strides[a] * static_cast<std::ptrdiff_t>(c.right[a]);
    const NumArray<double> right(numbers.data(), c.right, strides);
    const auto product = [&] { return Get(c.dot ? Dot(left, right) : MatMul(left, right)); };

    std::vector<std::vector<std::pair<std::vector<IndexType>, double>>> runs[2];
    for (const std::size_t threads : {1, 4}) {
        ScopedThreads scope(threads);
        // Taken after the thread count is set and directly before the product, with the second
        // probe directly after it, so that the difference covers the product alone.
        const ThreadPool::Ticket before = NextTicket();
        const PolyArray result = product();
        EXPECT_EQ(TasksSince(before), threads == 1 ? 0 : c.tasks) << threads << " threads";
        // The comparison serves as the index: runs[0] collects the terms at one thread, runs[1]
        // those at four.
        for (const Poly &p : result) runs[threads == 4].push_back(TermList(p));
    }
    EXPECT_EQ(runs[0], runs[1]);
}

// The last column follows from the rows: ten rows at four threads make four chunks, of which the
// caller keeps one, so 3 tasks. Two stacked matrices of three rows queue 2 * (3 - 1) = 4. A new
// case must give an array, because the test unwraps the result with Get.
INSTANTIATE_TEST_SUITE_P(
    Products, RowSplit,
    ::testing::Values(RowSplitCase{"vector_by_matrix", {40}, {40, 30}, false, false, 0},
                      RowSplitCase{"vector_by_matrix_of_sums", {40}, {40, 30}, true, false, 0},
                      RowSplitCase{"dot_of_a_vector", {40}, {40, 30}, false, true, 0},
                      RowSplitCase{"dot_of_a_vector_by_a_stack", {40}, {3, 40, 5}, true, true, 0},
                      RowSplitCase{"one_row_matrix", {1, 40}, {40, 30}, false, false, 0},
                      RowSplitCase{"stack_of_one_row_matrices", {3, 1, 40}, {3, 40, 30}, true, false, 0},
                      RowSplitCase{"two_rows", {2, 40}, {40, 30}, false, false, 1},
                      RowSplitCase{"ten_rows", {10, 40}, {40, 3}, true, false, 3},
                      RowSplitCase{"dot_of_ten_rows", {10, 40}, {40, 3}, false, true, 3},
                      RowSplitCase{"stack_of_two_matrices_of_three_rows", {2, 3, 40}, {2, 40, 30}, false, false, 4}),
    [](const auto &info) { return std::string(info.param.name); });

// --- one element of many terms ------------------------------------------------

// n variables of one type and the n linear forms of x @ Q, Q holding zeros,
// values within the zero tolerance and pairs that cancel.
struct QuadraticFormOperands {
    static constexpr std::size_t n = 40;

    explicit QuadraticFormOperands(VariableType type) : alloc(MakeAllocator(std::vector<VariableType>(n, type))) {
        x = CreatePolyArray(std::vector<std::size_t>{n});
        for (std::size_t k = 0; k < n; ++k) x.data()[k] = Var(alloc, static_cast<IndexType>(k));
        q.resize(n * n);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t l = 0; l < n; ++l) {
                // shift is a whole number from -5 to 5. It is 0 at (0, 8), where 104 % 11 = 5.
                // Indices 11 apart have equal shifts but opposite signs: (0, 11) holds -1.25 and
                // (11, 0) holds 1.25, so the x0 x11 term cancels in x @ Q @ x.
                const auto shift = static_cast<double>((i * 7 + l * 13) % 11) - 5.0;
                q[i * n + l] = (i + l) % 9 == 4 ? 1e-12 : 0.25 * shift * (i < l ? 1.0 : -1.0);
            }
        }
        // Element j is the linear form of column j, the sum over i of x_i * q(i, j).
        xq = Get(MatMul(x, NumArray<double>(q.data(), {n, n}, {static_cast<std::ptrdiff_t>(n), 1})));
        // The weights are the first row of Q, so they include a zero and values of 1e-12 as well.
        weights.assign(q.begin(), q.begin() + n);
    }

    NumArray<double> Weights() const { return NumArray<double>(weights.data(), {n}, {1}); }
    // Applies f in storage order and returns a one-dimensional array. The operand must lie
    // contiguous in memory, since its strides are not consulted.
    static PolyArray Map(const PolyArray &a, const std::function<Poly(std::size_t, const Poly &)> &f) {
        PolyArray out = CreatePolyArray(std::vector<std::size_t>{a.size()});
        for (std::size_t k = 0; k < a.size(); ++k) out.data()[k] = f(k, a.data()[k]);
        return out;
    }

    std::shared_ptr<VariableAllocator> alloc;
    PolyArray x, xq;
    std::vector<double> q, weights;
};

class LargeElement : public ::testing::TestWithParam<VariableType> {};

// At one thread such an element is summed straight into a dense table; at
// several the builder packs its terms in pieces. Both give the terms, their
// order included, of the polynomial operators; a product that leaves the
// quadratic forms (a cubic term) goes the builder's way on one thread too.
TEST_P(LargeElement, OneThreadGivesTheTermsAndOrderOfSeveral) {
    const QuadraticFormOperands ops(GetParam());
    const PolyArray shifted = ops.Map(ops.xq, [](std::size_t, const Poly &p) { return p + 0.5; });
    // Each linear form times its own variable is already quadratic, so summing these with number
    // weights exercises quadratic elements against numbers.
    const PolyArray quadratic =
        ops.Map(ops.xq, [&](std::size_t k, const Poly &p) { return p * ops.x.data()[k]; });
    // Equal to x except for element 3, which is x0 * x1. Its product with the linear form xq[3] is
    // what reaches degree three.
    const PolyArray cubic_at_three = ops.Map(ops.x, [&](std::size_t k, const Poly &p) {
        return k == 3 ? ops.x.data()[0] * ops.x.data()[1] : p;
    });
    const std::vector<std::pair<const PolyArray *, const PolyArray *>> by_polys = {
        {&ops.xq, &ops.x}, {&shifted, &ops.x}, {&ops.xq, &cubic_at_three}, {&shifted, &shifted}};
    // Cases 0 to 3 take the pairs above, case 4 multiplies the linear forms by the weights, and
    // case 5 applies Dot to the quadratic elements and the weights.
    for (std::size_t c = 0; c < by_polys.size() + 2; ++c) {
        SCOPED_TRACE(c);
        const auto product = [&] {
            if (c == by_polys.size()) return std::get<Poly>(MatMul(ops.xq, ops.Weights()));
            if (c == by_polys.size() + 1) return std::get<Poly>(Dot(quadratic, ops.Weights()));
            return std::get<Poly>(MatMul(*by_polys[c].first, *by_polys[c].second));
        };
        Poly expected;
        // Pairs are added in ascending l, the plain order a product has to agree with.
        for (std::size_t l = 0; l < ops.n; ++l) {
            if (c < by_polys.size()) {
                expected += by_polys[c].first->data()[l] * by_polys[c].second->data()[l];
            } else {
                expected += (c == by_polys.size() ? ops.xq : quadratic).data()[l] * Poly(ops.weights[l]);
            }
        }
        Poly one, several;
        {
            // Separate blocks end the one-thread setting before the eight-thread one begins.
            ScopedThreads scope(1);
            one = product();
        }
        {
            ScopedThreads scope(8);
            several = product();
        }
        // The term lists of the two thread counts must match exactly, order included, while the
        // reference sum is compared through the polynomial ==.
        EXPECT_EQ(TermList(one), TermList(several));
        EXPECT_TRUE(one == expected);
    }
    // einsum writes the form of single variables straight into its sparse
    // form; x @ Q @ x, whose linear forms lack the pairs within the zero
    // tolerance, adds its pair products one by one at several threads too.
    const NumArray<double> q(ops.q.data(), {ops.n, ops.n}, {static_cast<std::ptrdiff_t>(ops.n), 1});
    Poly einsum, several;
    {
        ScopedThreads scope(1);
        einsum = std::get<Poly>(EinSumPolyArray("i,ij,j->", {&ops.x, &q, &ops.x}));
    }
    {
        ScopedThreads scope(8);
        several = std::get<Poly>(MatMul(ops.xq, ops.x));
    }
    // The same sum of pair products written out with the operators. It fixes the term order for
    // MatMul, whereas the einsum result is compared only with ==.
    Poly pairwise;
    for (std::size_t l = 0; l < ops.n; ++l) pairwise += ops.xq.data()[l] * ops.x.data()[l];
    EXPECT_TRUE(einsum == several);
    EXPECT_EQ(TermList(several), TermList(pairwise));
}

// The diagonal of Q multiplies a variable by itself, which is where the variable types can differ,
// so the whole test is repeated for these four.
INSTANTIATE_TEST_SUITE_P(EveryVariableType, LargeElement,
                         ::testing::Values(VariableType::Binary, VariableType::Ising, VariableType::Integer,
                                           VariableType::Real));

}  // namespace
}  // namespace libzel::testing
