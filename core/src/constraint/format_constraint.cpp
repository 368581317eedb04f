/*
 * Writes constraints and lists of them as plain text, as a representation or as LaTeX. The list
 * writer picks its brackets and separators by format, shortens long lists, and hands each shown
 * entry to FormatConstraint. Both append to the given output iterator and return it advanced, so
 * the result must be carried on to the next write. Precision and list limits come from the global
 * print options at the time of the call.
 */
#include "libzel/constraint/format_constraint.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "libzel/process/settings.hpp"

namespace libzel {
namespace {

using detail::PrintFormat;

// Lets the list writer reject a bad format before it writes anything, even for an empty list.
bool IsKnownForm(PrintFormat format) {
    return format == PrintFormat::Plain || format == PrintFormat::Repr || format == PrintFormat::Latex;
}

int Precision() { return static_cast<int>(GlobalPrintOptions.precision); }

// The views point at string literals, so nothing here owns memory.
struct ListPieces {
    std::string_view opening, separator, ellipsis, closing;
};

ListPieces PiecesOf(PrintFormat format) {
    switch (format) {
        // The sixteen spaces match the length of the opening text, which lines later entries up
        // under the first.
        case PrintFormat::Repr: return {"ConstraintList([", ",\n                ", "...", "])"};
        case PrintFormat::Latex: return {"\\begin{array}{l}", "\\\\", "\\vdots", "\\end{array}"};
        // Serves Plain; the caller has already turned unknown formats away.
        default: return {"[", ",\n ", "...", "]"};
    }
}

}  // namespace

namespace detail {

std::string EscapeLatex(std::string text) {
    static constexpr std::array<std::pair<char, std::string_view>, 10> kReplacements = {{
        {'\\', "\\textbackslash"},
        {'#', "\\#"},
        {'$', "\\$"},
        {'%', "\\%"},
        {'&', "\\&"},
        {'~', "\\textasciitilde"},
        {'_', "\\_"},
        {'^', "\\textasciicircum"},
        {'{', "\\{"},
        {'}', "\\}"},
    }};
    // The backslash has to come first in the table: the other replacements contain one, and a
    // later backslash pass would escape it again. With this order "x_1" becomes "x\_1".
    for (const auto &[special, replacement] : kReplacements) {
        // Search on after each inserted text, so no pass sees its own output.
        for (std::size_t at = text.find(special); at != std::string::npos;
             at = text.find(special, at + replacement.size())) {
            text.replace(at, 1, replacement);
        }
    }
    return text;
}

}  // namespace detail

fmt::appender FormatConstraint(fmt::appender out, const Constraint &c, PrintFormat format) {
    const int precision = Precision();
    switch (format) {
        case PrintFormat::Plain: {
            if (!c.label().empty()) out = fmt::format_to(out, "{}: ", c.label());
            return fmt::format_to(out, "{} (weight: {:.{}})", c.conditional(), c.weight(), precision);
        }
        case PrintFormat::Repr:
            // Doubled braces in the pattern print as single ones.
            return fmt::format_to(out, "Constraint({{conditional: {}, weight: {:.{}}, label: \"{}\"}})",
                                  c.conditional(), c.weight(), precision, c.label());
        case PrintFormat::Latex: {
            if (!c.label().empty()) out = fmt::format_to(out, "\\text{{{}}}\\colon\\ ", detail::EscapeLatex(c.label()));
            return fmt::format_to(out, "{:l}\\ (\\text{{weight}}\\colon\\ {:.{}})", c.conditional(), c.weight(),
                                  precision);
        }
    }
    // Every known format returns from the switch, so only an unknown value gets here.
    throw std::runtime_error("invalid format specifier");
}

fmt::appender FormatConstraintList(fmt::appender out, const ConstraintList &l, PrintFormat format) {
    if (!IsKnownForm(format)) throw std::runtime_error("invalid format specifier");
    const PrintOptions &options = GlobalPrintOptions;
    // With full_print the limit is the largest size, which no list exceeds, so nothing is cut.
    const std::size_t threshold =
        options.full_print ? std::numeric_limits<std::size_t>::max()
                           : (format == PrintFormat::Latex ? options.constraintlist_latex_threshold
                                                           : options.constraintlist_threshold);
    // At least one entry is shown at each end, even for a threshold of 0 or 1.
    const std::size_t head = std::max<std::size_t>(threshold / 2, 1);
    const std::size_t n = l.size();
    const ListPieces pieces = PiecesOf(format);

    out = fmt::format_to(out, "{}", pieces.opening);
    auto write = [&](std::size_t i) { out = FormatConstraint(out, *l[i], format); };
    // With threshold 5 and 10 entries, head is 2 and entries 0, 1, 8 and 9 are written around the
    // ellipsis. The second test matters for tiny thresholds: two entries at threshold 1 are
    // written in full, as the ellipsis would stand for nothing.
    if (n > threshold && n > 2 * head) {
        for (std::size_t i = 0; i < head; ++i) {
            if (i > 0) out = fmt::format_to(out, "{}", pieces.separator);
            write(i);
        }
        out = fmt::format_to(out, "{}{}", pieces.separator, pieces.ellipsis);
        for (std::size_t i = n - head; i < n; ++i) {
            out = fmt::format_to(out, "{}", pieces.separator);
            write(i);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) out = fmt::format_to(out, "{}", pieces.separator);
            write(i);
        }
    }
    return fmt::format_to(out, "{}", pieces.closing);
}

}  // namespace libzel
