// Structured help text of one bound function (one overload).
//
// Records are copied into a process-wide registry when a function is bound;
// nanobind gets a key in place of a finished text, and `__doc__` is composed
// from the records and the rendered signatures each time it is read, so the
// type names in it are those of classes bound later too.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

struct docstring {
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

// Registers a copy of the record; the result is what to hand nanobind as the doc.
const char *doc(const docstring &record);

// One overload as the composer sees it.
struct DocOverload {
    std::string_view signature;  // as rendered, e.g. "set_seed(seed: int) -> None"
    const docstring *record;     // may be null
};

// The help text of a function (or, with `property`, of a property).
std::string ComposeDoc(const std::vector<DocOverload> &overloads, std::string_view name, bool property);

// Makes `__doc__` of bound functions compose from the records (first thing in
// the module body) and rewrites property docs once every class is bound.
void install_docstring_composer();
void document_properties(nanobind::handle scope);

}  // namespace vantrel
