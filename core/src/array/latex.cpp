// Rewrites the printer's nested text into LaTeX with four regular-expression
// passes. The depth (the count of leading "[") is taken once, before any pass,
// because every pass needs to know how many outer levels a bracket run closes.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <regex>
#include <string>

#include "libzel/array/latex.hpp"

namespace libzel::detail {

// Replaces every match, left to right and without overlap, by the callback's
// text; that text is inserted literally.
std::string RegexReplaceWith(const std::string &text, const std::regex &pattern,
                             const std::function<std::string(const std::smatch &)> &callback) {
    std::string result;
    result.reserve(text.size());
    auto tail = text.cbegin();
    for (std::sregex_iterator it(text.cbegin(), text.cend(), pattern), end; it != end; ++it) {
        const std::smatch &match = *it;
        result.append(tail, match[0].first);
        result += callback(match);
        tail = match[0].second;
    }
    result.append(tail, text.cend());
    return result;
}

namespace {

std::string Repeat(const char *piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Levels of the array outside a bracket run; a run inside an element text
// (a name with brackets) can be longer than the depth.
std::size_t OuterLevels(std::size_t depth, std::size_t run) { return run < depth ? depth - run : 0; }

// Compiled once per process; only read afterwards.
const std::regex &OpeningRun() {
    static const std::regex pattern(R"( *(\[+))");
    return pattern;
}

const std::regex &ClosingRun() {
    static const std::regex pattern("(\\]+)(,?\n?)");
    return pattern;
}

// The ellipsis line that follows a row break; std::regex has no look-behind,
// so the row break is part of the match and written back unchanged.
const std::regex &EllipsisLine() {
    static const std::regex pattern("\\\\\\\\( *)(\\.\\.\\.,\n)");
    return pattern;
}

const std::regex &Separator() {
    static const std::regex pattern(", ");
    return pattern;
}

}  // namespace

std::string ArrayTextToLatex(std::string text) {
    if (text.empty() || text.front() != '[') return text;
    const std::size_t depth = std::min(text.find_first_not_of('['), text.size());

    text = RegexReplaceWith(text, OpeningRun(), [depth](const std::smatch &m) -> std::string {
        const std::size_t k = static_cast<std::size_t>(m.length(1));
        if (depth == 1) return "&\\left[\\begin{matrix}";
        if (k == 1) return "";
        return "&" + Repeat("\\phantom{[}\\left.", OuterLevels(depth, k)) + Repeat("\\left[", k - 1) +
               "\\begin{matrix}";
    });
    text = RegexReplaceWith(text, ClosingRun(), [depth](const std::smatch &m) -> std::string {
        const std::size_t k = static_cast<std::size_t>(m.length(1));
        if (depth == 1) return "\\end{matrix}\\right]";
        if (k == 1) return "\\\\";
        return "\\end{matrix}" + Repeat("\\right]", k - 1) + Repeat("\\right.", OuterLevels(depth, k)) +
               (m.length(2) > 0 ? "\\\\" : "");
    });
    text = RegexReplaceWith(text, EllipsisLine(), [depth](const std::smatch &m) -> std::string {
        const std::size_t spaces = static_cast<std::size_t>(m.length(1));
        // An ellipsis between the rows of one innermost block sits at level depth - 1.
        if (depth == spaces + 1) return "\\\\..., \\\\";
        return "\\\\&" + Repeat("\\phantom{[}", depth - 1) + "..., \\\\";
    });
    return RegexReplaceWith(text, Separator(), [](const std::smatch &) -> std::string { return "& "; });
}

}  // namespace libzel::detail
