// Bound with help-text records, to check the composed __doc__ end to end.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <optional>
#include <string>
#include <vector>

#include "docstring/docstring.hpp"
#include "testing_hooks.hpp"

namespace nb = nanobind;

namespace vantrel::testing {
namespace {

// Binds a small class and several functions whose help text comes from records covering different
// mixes of filled and missing fields. The records are constants defined ahead of the registration
// function, which attaches each one to a constructor, method, property or function on the
// submodule it is given. The bound bodies do little, because what matters is the signature and
// record each binding brings to its __doc__.
struct DocProbe {
    int value = 0;
};

// The empty first entry takes the place of self, so "Initial value." lines up with the argument
// named value.
const docstring probe_init_doc{.summary = "Make a probe.", .params = {"", "Initial value."}};
const docstring probe_method_doc{.summary = "Scale the value."};
const docstring probe_value_doc{.summary = "The value.", .returns = "the stored value"};
const docstring first_overload_doc{.summary = "First form.", .params = {"A number."}, .returns = "twice x"};
// An entirely empty record between two filled ones covers an overload that has nothing to say.
const docstring second_overload_doc{};
const docstring third_overload_doc{.summary = "Third form.",
                                   .raises = {{"ValueError", "when s is empty"}, {"", "ignored"}}};
// No summary here, and both a parameter text and the note span two lines. The default "a,b" bound
// with this record puts a comma inside the signature itself.
const docstring tricky_doc{.params = {"Items\nover two lines.", "A label."}, .note = "Line one.\nLine two.",
                           .example = ">>> tricky([1], 'a,b')", .closing = "See also the guide."};

}  // namespace

void RegisterDocTesting(nb::module_ &t) {
    // With twice set, scale multiplies by the factor squared: a value of 2 scaled by 3 becomes 18,
    // not 6.
    nb::class_<DocProbe>(t, "DocProbe")
        .def(nb::init<>())
        .def(nb::init<int>(), nb::arg("value"), doc(probe_init_doc))
        .def("scale", [](DocProbe &p, int factor, bool twice) { p.value *= twice ? factor * factor : factor; },
             nb::arg("factor"), nb::arg("twice") = false, doc(probe_method_doc))
        .def_prop_ro("value", [](const DocProbe &p) { return p.value; }, doc(probe_value_doc));
    t.def("overloaded", [](double x) { return 2 * x; }, nb::arg("x"), doc(first_overload_doc));
    t.def("overloaded", [] {}, doc(second_overload_doc));
    t.def("overloaded", [](const std::string &s) { return s; }, nb::arg("s"), doc(third_overload_doc));
    t.def("tricky", [](std::vector<std::optional<int>>, std::string) {}, nb::arg("items"),
          nb::arg("label") = "a,b", doc(tricky_doc));
}

}  // namespace vantrel::testing
