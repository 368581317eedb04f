/*
 * Checks the text of polynomial arrays and its conversion to LaTeX. Constant arrays are printed to
 * a string and compared in full with the expected layout, so padding and line breaks count too.
 */
#include "libzel/array/printer.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "array_support.hpp"
#include "libzel/array/latex.hpp"

namespace libzel {
namespace {

using testing::Counting;
using testing::Dense;
using testing::ToArray;

std::string Print(const PolyArray &a, const detail::ArrayPrintOptions &options = {}) {
    std::ostringstream out;
    detail::PrintPolyArray(out, a, options);
    return out.str();
}

struct PrintCase {
    std::string name;
    Dense array;
    detail::ArrayPrintOptions options;
    std::string text;
};

class PrinterTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrinterTest, WritesNestedText) { EXPECT_EQ(Print(ToArray(GetParam().array), GetParam().options), GetParam().text); }

// Entries are right-aligned to the widest one, so 1 next to 100 gets two spaces. In the wrapped
// case the first line, with its bracket and trailing comma, is exactly 9 characters long.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PrinterTest,
    ::testing::Values(PrintCase{"empty", Dense{{0}, {}}, {}, "[]"},
                      PrintCase{"vector", Counting({3}), {}, "[1, 2, 3]"},
                      PrintCase{"padded", Dense{{3}, {1, 10, 100}}, {}, "[  1,  10, 100]"},
                      PrintCase{"matrix", Counting({2, 2}), {}, "[[1, 2],\n [3, 4]]"},
                      PrintCase{"cube", Counting({2, 1, 2}), {}, "[[[1, 2]],\n [[3, 4]]]"},
                      PrintCase{"summarised", Counting({7}), {.edge_items = 2, .threshold = 5}, "[1, 2, ..., 6, 7]"},
                      PrintCase{"wrapped", Counting({5}), {.line_width = 9}, "[1, 2, 3,\n 4, 5]"}),
    [](const auto &info) { return info.param.name; });

TEST(PrinterTest, ViewsPrintInTheirOwnOrder) {
    const PolyArray a = ToArray(Counting({2, 2}));
    // Strides {1, 2} over 1, 2, 3, 4 read offsets 0 and 2, then 1 and 3, so the printer must
    // follow strides, not memory.
    EXPECT_EQ(Print(ShareElements(a, a.data(), {2, 2}, {1, 2})), "[[1, 3],\n [2, 4]]");
}

TEST(LatexTest, MatrixBecomesAMatrixEnvironment) {
    // The input is the printed text, not an array: commas become column separators and the break
    // between rows becomes a LaTeX line break.
    EXPECT_EQ(detail::ArrayTextToLatex("[[1, 2],\n [3, 4]]"),
              "&\\left[\\begin{matrix}1& 2\\\\3& 4\\end{matrix}\\right]");
}

}  // namespace
}  // namespace libzel
