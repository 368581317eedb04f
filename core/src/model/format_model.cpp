// The printed forms of a model. The model's own layout has no limit: only
// the embedded polynomial and constraint texts follow the print options.
#include <stdexcept>
#include <string>
#include <string_view>

#include "libzel/constraint/format_constraint.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/format_poly.hpp"

namespace libzel {
namespace {

// Continuation lines of an embedded text stand under its first character.
std::string Indented(std::string text, std::string_view indent) {
    // The newline is part of the replacement, so an indent of two spaces turns each line break
    // into three characters.
    const std::string replacement = std::string("\n").append(indent);
    // The search resumes behind the inserted text, which itself holds a newline and would
    // otherwise be found again without end. For "a\nb" and two spaces, the match at 1 continues
    // from 4, where "b" now stands.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + replacement.size()))
        text.replace(at, 1, replacement);
    return text;
}

}  // namespace

fmt::appender FormatModel(fmt::appender out, const Model &m, detail::PrintFormat format) {
    const Poly &objective = *m.objective();
    const ConstraintList &constraints = m.constraints();
    switch (format) {
        case detail::PrintFormat::Plain: {
            out = fmt::format_to(out, "minimize:\n  {}", Indented(Format("{}", objective), "  "));
            // Without constraints the text ends after the objective, with no heading and no
            // trailing newline.
            if (constraints.empty()) return out;
            out = fmt::format_to(out, "\nsubject to:\n");
            // The separator precedes each constraint except the first, so none trails the last.
            for (std::size_t i = 0; i < constraints.size(); ++i)
                out = fmt::format_to(out, "{}  {}", i > 0 ? ",\n" : "", *constraints[i]);
            return out;
        }
        case detail::PrintFormat::Repr:
            // The indents equal the label widths: "  objective: " takes 13 characters and "
            // constraints: " takes 15.
            return fmt::format_to(out, "Model({{\n  objective: {},\n  constraints: {}\n}})",
                                  Indented(Format("{}", objective), std::string(13, ' ')),
                                  Indented(Format("{}", constraints), std::string(15, ' ')));
        case detail::PrintFormat::Latex:
            out = fmt::format_to(out, "\\begin{{array}}{{l}}\\text{{minimize:}}\\\\\\quad {:l}\\\\", objective);
            if (!constraints.empty())
                out = fmt::format_to(out, "\\text{{subject to:}}\\\\\\quad {:l}", constraints);
            return fmt::format_to(out, "\\end{{array}}");
    }
    // Reached only when `format` holds none of the three enumerators.
    throw std::runtime_error("invalid format specifier");
}

}  // namespace libzel
