/*
 * Writes a polynomial as plain, repr or LaTeX text. The terms are copied out of the table and
 * sorted, since the printed order is by degree and id, and the global print options then decide
 * the precision and whether the middle is elided. The sign prefixes are passed by reference from
 * term to term, so terms must be formatted in the order they appear.
 */
#include "libzel/poly/format_poly.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "libzel/poly/poly.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/settings.hpp"

namespace libzel::detail {

struct PrintTerm {
    Symbols key;
    double coefficient;
};

namespace {

// Higher degree first; equal degrees by their ids, compared one by one.
bool PrintsBefore(const PrintTerm &a, const PrintTerm &b) {
    // Key {3, 3} prints before {1} because of its degree, and {1, 2} before {1, 3} because of its
    // second id.
    if (a.key.size() != b.key.size()) return a.key.size() > b.key.size();
    return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end());
}

fmt::appender WriteNumber(fmt::appender out, double value, int precision) {
    // Without a presentation type the precision counts significant digits, so 3.14159 at precision
    // 3 becomes 3.14.
    return fmt::format_to(out, "{:.{}}", value, precision);
}

}  // namespace

// Writes one term after the sign prefix that applies to it; afterwards the
// prefixes are those of a term in the middle of the text.
fmt::appender FormatTerm(fmt::appender out, const PrintTerm &term, const Poly &poly,
                         std::string_view &positive_prefix, std::string_view &negative_prefix, int precision) {
    // The sign lives entirely in the prefix, which is why only the magnitude is written below. A
    // leading -2 x therefore prints as "- 2 x".
    out = fmt::format_to(out, "{}", term.coefficient >= 0 ? positive_prefix : negative_prefix);
    positive_prefix = " + ";
    negative_prefix = " - ";

    const double a = std::fabs(term.coefficient);
    if (term.key.empty()) return WriteNumber(out, a, precision);

    bool written = false;
    // A coefficient near 1 is left out, giving "x" and not "1 x". `written` then also suppresses
    // the space before the first name.
    if (!IsNear(a, 1.0)) {
        out = WriteNumber(out, a, precision);
        written = true;
    }
    const IndexType *ids = term.key.begin();
    const IndexType *end = term.key.end();
    while (ids != end) {
        // Equal ids are adjacent in an ascending key, so the upper bound of the first id ends its
        // run: {4, 4, 7} prints the name of 4 with "^2", then the name of 7.
        const IndexType *run_end = std::upper_bound(ids, end, *ids);
        if (written) *out++ = ' ';
        out = fmt::format_to(out, "{}", poly.allocator()->GetName(*ids));
        if (run_end - ids >= 2) out = fmt::format_to(out, "^{}", run_end - ids);
        written = true;
        ids = run_end;
    }
    return out;
}

fmt::appender FormatTerms(fmt::appender out, std::span<const PrintTerm> terms, const Poly &poly,
                          std::uint64_t threshold, int precision, bool latex) {
    const std::uint64_t count = terms.size();
    if (count == 0) return fmt::format_to(out, "0");
    // A lone constant bypasses the prefixes and keeps its own sign, so -5 prints as "-5" and not
    // "- 5".
    if (count == 1 && terms[0].key.empty()) return WriteNumber(out, terms[0].coefficient, precision);

    std::string_view positive_prefix = "";
    std::string_view negative_prefix = "- ";
    // At least one term is kept at each end, even for a threshold of 0 or 1.
    const std::uint64_t half = threshold < 2 ? 1 : threshold / 2;
    // The second test ensures that the two ends do not overlap and that something is really
    // omitted. Threshold 5 with 10 terms prints two, the dots and two more; threshold 1 with 2
    // terms prints both in full.
    if (threshold < count && 2 * half < count) {
        for (std::uint64_t i = 0; i < half; ++i)
            out = FormatTerm(out, terms[i], poly, positive_prefix, negative_prefix, precision);
        out = fmt::format_to(out, "{}", latex ? " + \\cdots" : " + ...");
        positive_prefix = " + ";
        negative_prefix = " - ";
        for (std::uint64_t i = count - half; i < count; ++i)
            out = FormatTerm(out, terms[i], poly, positive_prefix, negative_prefix, precision);
        return out;
    }
    for (const PrintTerm &term : terms)
        out = FormatTerm(out, term, poly, positive_prefix, negative_prefix, precision);
    return out;
}

}  // namespace libzel::detail

namespace libzel {

fmt::appender FormatPoly(fmt::appender out, const Poly &poly, detail::PrintFormat format) {
    using detail::PrintFormat;
    const PrintOptions &options = GlobalPrintOptions;
    // Rejected before anything is written, so `out` receives no partial text.
    if (format != PrintFormat::Plain && format != PrintFormat::Repr && format != PrintFormat::Latex)
        throw std::runtime_error("invalid format specifier");

    std::vector<detail::PrintTerm> terms;
    terms.reserve(poly.size());
    for (const auto &[key, coefficient] : poly) terms.push_back({key, coefficient});
    std::sort(terms.begin(), terms.end(), detail::PrintsBefore);

    // No term count exceeds this threshold, so a full print never reaches the elided branch.
    constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
    const bool latex = format == PrintFormat::Latex;
    const std::uint64_t threshold =
        options.full_print ? kUnlimited : latex ? options.poly_latex_threshold : options.poly_threshold;
    // A precision past INT_MAX turns negative and fails in the number formatting.
    const int precision = static_cast<int>(options.precision);

    if (format == PrintFormat::Repr) out = fmt::format_to(out, "Poly(");
    out = detail::FormatTerms(out, terms, poly, threshold, precision, latex);
    if (format == PrintFormat::Repr) out = fmt::format_to(out, ")");
    return out;
}

}  // namespace libzel
