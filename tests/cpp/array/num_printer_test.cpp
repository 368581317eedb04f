/*
 * Checks the text written for arrays of doubles: nesting, column alignment, the choice between
 * fixed and scientific notation, summarising and line wrapping. A table of cases gives shape,
 * values and options with the exact text; each case is wrapped in a strided view and printed to a
 * fresh string stream. Separate tests cover views that do not lie in row-major order and the
 * formatting state of the caller's stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ios>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "libzel/array/num_array.hpp"
#include "libzel/array/printer.hpp"
#include "../shared_constants.hpp"

namespace libzel {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

struct NumPrintCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    std::string name;
    std::vector<std::size_t> shape;
    // The view reads straight from this vector, so its length must equal the product of the shape:
    // one value for {}, none for {2, 0}.
    std::vector<double> values;  // row-major
    // Cases name just the options they change; the rest keep their defaults.
    detail::ArrayPrintOptions options;
    std::string text;
};

// Strides in elements, built from the last axis backwards: {2, 1, 2} gives {2, 2, 1}. A zero
// extent makes the strides before it 0, which does no harm as there is nothing to read.
std::vector<std::ptrdiff_t> RowMajor(const std::vector<std::size_t> &shape) {
    std::vector<std::ptrdiff_t> strides(shape.size());
    std::ptrdiff_t step = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        strides[k] = step;
        step *= static_cast<std::ptrdiff_t>(shape[k]);
    }
    return strides;
}

std::string Print(const NumArray<double> &array, const detail::ArrayPrintOptions &options) {
    // A new stream has precision 6, in line with the six digits expected for 1/3 when a case sets
    // no precision.
    std::ostringstream out;
    detail::PrintNumArray(out, array, options);
    return out.str();
}

// Gives 0, 1, ..., n - 1, so a printed number is also its row-major position and shows which
// entries a summary left out.
std::vector<double> Range(std::size_t n) {
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), 0.0);
    return v;
}

class NumPrinterTest : public ::testing::TestWithParam<NumPrintCase> {};

TEST_P(NumPrinterTest, WritesNestedText) {
    const NumPrintCase &c = GetParam();
    // The view points into the parameter object, which outlives the call. Comparing whole strings
    // makes every space and line break count.
    EXPECT_EQ(Print(NumArray<double>(c.values.data(), c.shape, RowMajor(c.shape)), c.options), c.text);
}

// Expected texts follow the layout of the polynomial printer; the numbers
// were checked against xtensor's printer, whose number format this is.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumPrinterTest,
    ::testing::Values(
        NumPrintCase{"empty", {2, 0}, {}, {}, "[]"},
        NumPrintCase{"zeros", {2}, {0, 0}, {.precision = 15}, "[ 0.,  0.]"},
        NumPrintCase{"matrix", {2, 2}, {0, 1.5, 1.5, 0}, {.precision = 15}, "[[ 0. ,  1.5],\n [ 1.5,  0. ]]"},
        NumPrintCase{"integers", {3}, {1, 2, 3}, {}, "[ 1.,  2.,  3.]"},
        NumPrintCase{"mixed", {2}, {-1.25, 10}, {.precision = 15}, "[ -1.25,  10.  ]"},
        NumPrintCase{"small_and_large_fixed", {2}, {5e-6, 1234567}, {.precision = 15},
                     "[       0.000005,  1234567.      ]"},
        NumPrintCase{"small_goes_scientific", {2}, {5e-7, 1}, {.precision = 15},
                     "[ 5.000000000000000e-07,  1.000000000000000e+00]"},
        NumPrintCase{"large_goes_scientific", {1}, {12345678}, {.precision = 15}, "[ 1.234567800000000e+07]"},
        NumPrintCase{"scientific_precision", {2}, {5e-7, 1}, {.precision = 3}, "[ 5.000e-07,  1.000e+00]"},
        NumPrintCase{"three_digit_exponents", {2}, {1e150, 1}, {.precision = 3}, "[ 1.000e+150,  1.000e+000]"},
        NumPrintCase{"tiny_three_digit_exponents", {2}, {1e-120, 2}, {.precision = 15},
                     "[ 1.000000000000000e-120,  2.000000000000000e+000]"},
        NumPrintCase{"not_finite", {3}, {kNan, 1.5, kInf}, {.precision = 15}, "[ nan,  1.5,  inf]"},
        NumPrintCase{"only_nan", {1}, {kNan}, {}, "[nan]"},
        NumPrintCase{"stream_precision", {1}, {1.0 / 3.0}, {}, "[ 0.333333]"},
        NumPrintCase{"zero_dimensional", {}, {2.5}, {.precision = 15}, " 2.5"},
        NumPrintCase{"summarised", {10}, Range(10), {.edge_items = 2, .threshold = 4}, "[ 0.,  1., ...,  8.,  9.]"},
        NumPrintCase{"one_edge_item", {5}, Range(5), {.edge_items = 1, .threshold = 2}, "[ 0., ...,  4.]"},
        NumPrintCase{"summarised_rows", {5, 5}, Range(25), {.edge_items = 2, .threshold = 4},
                     "[[  0.,   1., ...,   3.,   4.],\n [  5.,   6., ...,   8.,   9.],\n ...,\n"
                     " [ 15.,  16., ...,  18.,  19.],\n [ 20.,  21., ...,  23.,  24.]]"},
        // 75 / (3 + 2) = 15 entries per line.
        NumPrintCase{"wrapped", {30}, Range(30), {},
                     "[  0.,   1.,   2.,   3.,   4.,   5.,   6.,   7.,   8.,   9.,  10.,  11.,  12.,  13.,  14.,\n"
                     "  15.,  16.,  17.,  18.,  19.,  20.,  21.,  22.,  23.,  24.,  25.,  26.,  27.,  28.,  29.]"},
        // Only the shown values decide the format: the hidden 1e-9 would go scientific.
        NumPrintCase{"hidden_values_do_not_count", {5}, {1, 2, 1e-9, 4, 5}, {.edge_items = 2, .threshold = 4},
                     "[ 1.,  2., ...,  4.,  5.]"},
        NumPrintCase{"cube", {2, 1, 2}, {1, 2, 3, 4}, {}, "[[[ 1.,  2.]],\n [[ 3.,  4.]]]"}),
    [](const auto &info) { return info.param.name; });

TEST(NumPrinterTest, ViewsPrintInTheirOwnOrder) {
    const std::vector<double> data = {1, 2, 3, 4};
    // Strides {1, 2} read the buffer by columns: row 0 takes offsets 0 and 2, row 1 offsets 1 and
    // 3.
    EXPECT_EQ(Print(NumArray<double>(data.data(), {2, 2}, {1, 2}), {}), "[[ 1.,  3.],\n [ 2.,  4.]]");
    // With a negative stride the data pointer must stand on the first element of the view, which
    // is the last one in memory.
    EXPECT_EQ(Print(NumArray<double>(data.data() + 3, {4}, {-1}), {}), "[ 4.,  3.,  2.,  1.]");
}

TEST(NumPrinterTest, StreamStateIsRestored) {
    // So small a value forces scientific notation, which sets a float flag on the stream; a value
    // printed in default notation would not show whether the flag is put back.
    const std::vector<double> data = {1e-9};
    std::ostringstream out;
    out.precision(4);
    detail::PrintNumArray(out, NumArray<double>(data.data(), {1}, {1}), {.precision = 9});
    EXPECT_EQ(out.str(), "[ 1.000000000e-09]");
    // The caller's 4 must return although the text was written with 9 digits.
    EXPECT_EQ(out.precision(), 4);
    EXPECT_EQ(out.flags() & std::ios_base::floatfield, std::ios_base::fmtflags{});
}

}  // namespace
}  // namespace libzel
