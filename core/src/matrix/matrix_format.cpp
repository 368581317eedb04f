// The three printed forms of a matrix objective. The text form and the
// representation embed array texts after labels, re-indented so continuation
// lines stand under the first character after the label; the LaTeX form
// prints the arrays with the printers' defaults, whatever the print options.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

#include "libzel/array/latex.hpp"
#include "libzel/array/printer.hpp"
#include "libzel/matrix/matrix_form.hpp"
#include "libzel/process/settings.hpp"

namespace libzel::detail {
namespace {

constexpr std::uint32_t kMaxThreshold = 2147483647;

std::string Reindented(const std::string &text, std::size_t width) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\n') out.append(width, ' ');
    }
    return out;
}

// Q or p under the print options: the threshold (all elements with
// full_print), edge items half of it, the precision; the default line width.
std::string CoefficientText(const CoefficientArray &array) {
    const PrintOptions &global = GlobalPrintOptions;
    const std::uint32_t t = std::min(global.array_threshold, kMaxThreshold);
    const ArrayPrintOptions options{
        .edge_items = std::max<std::uint32_t>(t / 2, 1),
        .threshold = global.full_print ? kMaxThreshold : t,
        .precision = static_cast<std::int32_t>(global.precision),
    };
    std::ostringstream out;
    PrintNumArray(out, array.view(), options);
    return out.str();
}

std::string LatexOf(const CoefficientArray &array) {
    std::ostringstream out;
    PrintNumArray(out, array.view());
    return ArrayTextToLatex(out.str());
}

}  // namespace

fmt::appender RenderMatrixText(fmt::appender out, const MatrixForm &matrix, PrintFormat format) {
    const PolyArray &x = matrix.GetVariableArray();
    switch (format) {
        case PrintFormat::Plain:
            return fmt::format_to(out,
                                  "(x^T) Q x + (p^T) x + c\n"
                                  "where:\n"
                                  "  x = {},\n"
                                  "  Q = {},\n"
                                  "  p = {},\n"
                                  "  c = {}",
                                  Reindented(fmt::format("{}", x), 6), Reindented(CoefficientText(matrix.quadratic()), 6),
                                  Reindented(CoefficientText(matrix.linear()), 6), matrix.constant());
        case PrintFormat::Repr:
            return fmt::format_to(out,
                                  "Matrix({{\n"
                                  "  variable_array: {},\n"
                                  "  quadratic: {},\n"
                                  "  linear: {},\n"
                                  "  constant: {}\n"
                                  "}})",
                                  Reindented(fmt::format("{}", x), 18),
                                  Reindented(CoefficientText(matrix.quadratic()), 13),
                                  Reindented(CoefficientText(matrix.linear()), 10), matrix.constant());
        case PrintFormat::Latex: {
            std::ostringstream x_text;
            PrintPolyArray(x_text, x);
            const std::string x_latex = ArrayTextToLatex(x_text.str());
            // Under an x that opens with the alignment mark, c aligns with it.
            const bool aligned = !x_latex.empty() && x_latex.front() == '&';
            out = fmt::format_to(out,
                                 "\\begin{{array}}{{l}}x^\\top Qx + p^\\top x + c\\\\\\text{{where:}}\\\\"
                                 "\\quad\\begin{{aligned}}x={},\\\\Q={},\\\\p={},\\\\",
                                 x_latex, LatexOf(matrix.quadratic()), LatexOf(matrix.linear()));
            out = aligned ? fmt::format_to(out, "c=&\\ {}", matrix.constant())
                          : fmt::format_to(out, "c={}", matrix.constant());
            return fmt::format_to(out, "\\end{{aligned}}\\end{{array}}");
        }
    }
    return out;
}

}  // namespace libzel::detail
