// LaTeX for the nested text of an array, as the array printer lays it out.
#pragma once

#include <string>

namespace libzel::detail {

// Innermost 2-D blocks become `matrix` environments between stretchy
// brackets, deeper levels become left/right delimiters over the lines of an
// `aligned` environment (the caller supplies the environment). A text that
// does not begin with "[" is returned unchanged. Works on the text alone, so
// brackets or ", " inside element texts are rewritten as well.
std::string ArrayTextToLatex(std::string text);

}  // namespace libzel::detail
