#include "numeric/dense_quadratic_form.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include "../poly/pool_scope.hpp"
#include "../poly/poly_support.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::testing {
namespace {

using detail::BuildDenseQuadraticForm;
using detail::DenseQuadraticForm;

// A form over n variables of every type (ids 3.. of a larger allocator), the
// left side in a shuffled order, Q holding values within the zero
// tolerance, pairs that cancel and rows that vanish.
struct FormOperands {
    static constexpr std::size_t n = 50;

    FormOperands(bool right_reversed, bool column_major) {
        std::vector<VariableType> types;
        for (std::size_t k = 0; k < n + 5; ++k) types.push_back(static_cast<VariableType>(k % 4));
        alloc = MakeAllocator(types);
        for (std::size_t k = 0; k < n; ++k) left_ids.push_back(static_cast<IndexType>(3 + (k * 17) % n));
        right_ids = left_ids;
        if (right_reversed) std::reverse(right_ids.begin(), right_ids.end());
        for (std::size_t k = 0; k < n; ++k) {
            left_coefficients.push_back(k % 5 == 0 ? 0.5 : 1.0);
            right_coefficients.push_back(k % 7 == 0 ? 3.0 : 1.0);
        }
        q.resize(n * n);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t l = 0; l < n; ++l) {
                double v = static_cast<double>((i * 7 + l * 13) % 11) - 5.0;
                if (i > l) v = -q[l * n + i];  // cancels where both coefficients are 1
                if ((i + l) % 9 == 4) v = 1e-12;
                if (i == 10 || l == 10) v = 0.0;  // the variable at 10 has no pair
                q[i * n + l] = v;
            }
        }
        q[1 * n + 2] = 2.5;  // one pair that does not cancel
        // Pair (k, l) reads q[k][l], laid out either way.
        const std::ptrdiff_t across = column_major ? static_cast<std::ptrdiff_t>(n) : 1;
        step = column_major ? 1 : static_cast<std::ptrdiff_t>(n);
        stored.resize(n * n);
        for (std::size_t k = 0; k < n; ++k) {
            for (std::size_t l = 0; l < n; ++l) stored[k * step + l * across] = q[k * n + l];
        }
        for (std::size_t l = 0; l < n; ++l) columns.push_back(stored.data() + l * across);
    }

    DenseQuadraticForm Form() const {
        return {left_ids, right_ids, left_coefficients, right_coefficients, columns, step};
    }

    // The general road: every pair into a builder, l slowest.
    Poly ByBuilder() const {
        PolyBuilder builder(alloc, n * n);
        for (std::size_t l = 0; l < n; ++l) {
            for (std::size_t k = 0; k < n; ++k) {
                const double w = q[k * n + l];
                if (!IsWithinZeroTolerance(w))
                    builder.AddQuadraticTerm(left_ids[k], right_ids[l], (w * left_coefficients[k]) * right_coefficients[l]);
            }
        }
        return builder.Build();
    }

    std::shared_ptr<VariableAllocator> alloc;
    std::vector<IndexType> left_ids, right_ids;
    std::vector<double> left_coefficients, right_coefficients, q, stored;
    std::vector<const double *> columns;
    std::ptrdiff_t step = 0;
};

struct FormCase {
    std::size_t threads;
    bool right_reversed;
    bool column_major;
};

class DenseForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(DenseForm, GivesTheBuildersTermsInOrder) {
    const FormCase c = GetParam();
    const FormOperands ops(c.right_reversed, c.column_major);
    std::optional<Poly> form;
    {
        ScopedThreads scope(c.threads);
        form = BuildDenseQuadraticForm(ops.alloc, ops.Form(), ops.n * ops.n, c.threads);
    }
    ASSERT_TRUE(form.has_value());
    const Poly expected = ops.ByBuilder();
    ASSERT_TRUE(expected.sparse_form());
    EXPECT_EQ(TermList(*form), TermList(expected));
}

INSTANTIATE_TEST_SUITE_P(ThreadsAndLayouts, DenseForm,
                         ::testing::Values(FormCase{1, false, false}, FormCase{1, true, true},
                                           FormCase{4, false, true}, FormCase{4, true, false}));

TEST(DenseForm, DeclinesWhatItCannotBuildAsTheBuilderWould) {
    const FormOperands ops(false, false);
    const auto build = [&](const DenseQuadraticForm &form, std::uint64_t expected = FormOperands::n * FormOperands::n) {
        return BuildDenseQuadraticForm(ops.alloc, form, expected, 1);
    };
    std::vector<IndexType> repeated = ops.left_ids;
    repeated[7] = repeated[8];
    std::vector<IndexType> other = ops.left_ids;
    other[7] = static_cast<IndexType>(ops.n + 3);  // a variable the left side does not hold
    DenseQuadraticForm form = ops.Form();
    form.left_ids = repeated;
    form.right_ids = repeated;
    EXPECT_FALSE(build(form));
    form = ops.Form();
    form.right_ids = other;
    EXPECT_FALSE(build(form));
    // Too few term products for the builder's bet on the sparse form.
    EXPECT_FALSE(build(ops.Form(), 4));
    EXPECT_TRUE(build(ops.Form()));
}

}  // namespace
}  // namespace libzel::testing
