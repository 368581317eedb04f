// The array formatter: print options into printer options, and the wrapping
// of the printer's text for the plain, repr and LaTeX forms.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

#include "libzel/process/settings.hpp"
#include "libzel/array/latex.hpp"
#include "libzel/array/printer.hpp"

namespace {

constexpr std::uint32_t kMaxThreshold = 2147483647;
// The width of "PolyArray(", so continuation lines stay aligned in repr.
const std::string kReprIndent(10, ' ');

std::string IndentContinuationLines(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\n') out += kReprIndent;
    }
    return out;
}

}  // namespace

auto fmt::formatter<libzel::PolyArray>::format(const libzel::PolyArray &array, format_context &ctx) const
    -> format_context::iterator {
    using libzel::detail::PrintFormat;
    const libzel::PrintOptions &global = libzel::GlobalPrintOptions;
    const std::uint32_t t =
        std::min(form == PrintFormat::Latex ? global.array_latex_threshold : global.array_threshold, kMaxThreshold);
    const libzel::detail::ArrayPrintOptions options{
        .edge_items = std::max<std::uint32_t>(t / 2, 1),
        .threshold = global.full_print ? kMaxThreshold : t,
        .precision = static_cast<std::int32_t>(global.precision),
    };
    std::ostringstream stream;
    libzel::detail::PrintPolyArray(stream, array, options);
    std::string text = stream.str();

    if (form == PrintFormat::Latex && array.dimension() >= 2) {
        text = "\\begin{aligned}" + libzel::detail::ArrayTextToLatex(std::move(text)) + "\\end{aligned}";
    } else if (form == PrintFormat::Repr) {
        text = "PolyArray(" + IndentContinuationLines(text) + ")";
    }
    return fmt::format_to(ctx.out(), "{}", text);
}
