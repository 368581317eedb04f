/*
 * Replays a record's pretty JSON on an IPython printer, so that the printer decides where lines
 * break. The text is cut into lines, the outermost braces become the group's open and close text,
 * and each remaining line follows a breakable, with one level of indentation left to the group.
 */
#include "client/record_printing.hpp"

#include <algorithm>
#include <vector>

#include "result/pretty.hpp"

namespace nb = nanobind;

namespace vantrel::detail {

void repr_pretty_record(nb::handle printer, bool cycle, const std::string &text, int width, std::string_view name) {
    PrettyPrinter p(printer);
    if (cycle) {
        p.Text(libzel::Format("{}(...)", name.empty() ? std::string_view("...") : name));
        return;
    }
    const std::string open = name.empty() ? std::string("{") : libzel::Format("{}({{", name);
    const std::string close = name.empty() ? std::string("}") : std::string("})");
    nb::object group = p.Open(open, close);

    std::vector<std::string_view> lines;
    std::string_view rest = text;
    for (;;) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The outer braces (and a whole empty object) are the group's own.
        if (line != "{" && line != "}" && line != "{}") lines.push_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    p.BreakableEmpty();
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) p.Breakable();
        std::string_view line = lines[k];
        // Deeper indentation survives: with width 2, a line indented by four spaces keeps two. The
        // min is needed because remove_prefix beyond the line's size is undefined.
        line.remove_prefix(std::min(line.size(), static_cast<std::size_t>(width)));
        p.Text(std::string(line));
    }
    p.BreakableEmpty();
    PrettyPrinter::Close(group);
}

}  // namespace vantrel::detail
