// The help text of a bound function, composed from its rendered signatures
// and its help-text records.
//
// 1. One signature line per overload comes first (none for a property), then
//    the summary, the description and the sections: Args, Returns, Raises.
// 2. With two overloads of which one is a bare `__init__(self)`, the bare one
//    is left out: a default constructor needs no help.
// 3. Several overloads share one summary (their summaries joined); each
//    overload with a section gets an admonition of its own, numbered by its
//    place among the overloads.
// 4. Parameters follow the signature; a record's `params` lines up with it
//    (a method's first entry stands for self). `self`, `/` and `*` are no
//    parameters.
// 5. Notes, examples and closing texts of every overload come last, in that
//    order.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace libzel {

// The help text of one overload, as written in a `<area>_docs.cpp` file.
struct DocRecord {
    std::string summary;
    std::string description;
    std::vector<std::string> params;  // signature order; a method's first entry is self
    std::string returns;
    std::string returns_detail;
    std::vector<std::pair<std::string, std::string>> raises;
    std::string note;
    std::string example;
    std::string closing;
};

// One overload as the composer sees it.
struct DocOverload {
    std::string_view signature;  // as rendered, e.g. "set_seed(seed: int) -> None"
    const DocRecord *record;     // may be null
};

// The help text of a function (or, with `property`, of a property) named `name`.
std::string ComposeDoc(const std::vector<DocOverload> &overloads, std::string_view name, bool property);

}  // namespace libzel
