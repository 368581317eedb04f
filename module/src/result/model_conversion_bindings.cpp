// Result.ModelConversion.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>

#include "libzel/format.hpp"
#include "libzel/model/model.hpp"
#include "libzel/result/mapping_entries.hpp"
#include "libzel/result/model_conversion.hpp"
#include "operators/sequence.hpp"
#include "result/mapping_bindings.hpp"
#include "result/pretty.hpp"
#include "result/result_bindings.hpp"
#include "result/result_docs.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::ModelConversion;

// A member of the record as a reference kept alive by `self`, or None for
// the empty slot of a result still being produced.
template <typename T>
nb::object Member(const std::shared_ptr<T> &member, nb::handle self) {
    if (!member) return nb::none();
    // Python gets a bare pointer and a hold on `self`, not a share in the shared_ptr, so the
    // member lives through the record that owns it.
    return nb::cast(member.get(), nb::rv_policy::reference_internal, self);
}

// The text behind __repr__ and __str__. Model and mapping are formatted directly in C++, the
// values list through a Python object.
std::string Text(const ModelConversion &c, bool repr) {
    // Chosen at run time, so fmt cannot check it while compiling and fmt::runtime is needed below.
    const char *spec = repr ? "{:r}" : "{}";
    // A missing model or mapping reads None in both forms, matching what the properties return.
    std::string model = c.model() ? fmt::format(fmt::runtime(spec), *c.model()) : "None";
    std::string mapping = c.mapping() ? fmt::format(fmt::runtime(spec), *c.mapping()) : "None";
    nb::object values = nb::cast(libzel::ValuesList(c.values_list()));
    // Only the values list differs between the two formats. Model and mapping are finished strings
    // by now, so they are inserted with {} even in the repr.
    if (repr) {
        return libzel::Format(
            "ModelConversion({{\"model\": {}, \"mapping\": {}, \"values_list\": {:r}, \"num_variables\": {}}})", model,
            mapping, nb::handle(values), c.num_variables());
    }
    return libzel::Format(
        "ModelConversion({{\"model\": {}, \"mapping\": {}, \"values_list\": {}, \"num_variables\": {}}})", model,
        mapping, nb::handle(values), c.num_variables());
}

void PrettyPrintModelConversion(const ModelConversion &c, nb::handle printer, bool cycle) {
    PrettyPrinter p(printer);
    if (cycle) {
        p.Text("ModelConversion(...)");
        return;
    }
    nb::object group = p.Open("ModelConversion({", "})");
    p.BreakableEmpty();
    // Both branches end in their own comma, which is why Breakable follows and not Comma.
    if (c.model()) {
        p.Text(libzel::Format("\"model\": {:r},", *c.model()));
    } else {
        p.Text("\"model\": None,");
    }
    p.Breakable();
    p.Text("\"mapping\": ");
    if (c.mapping()) {
        // Called directly in C++, so no Python object is made for the mapping. It gets the raw
        // printer and opens its group inside this one, which therefore has to be still open.
        PrettyPrintMapping(*c.mapping(), printer, false);
    } else {
        p.Text("None");
    }
    p.Comma();
    p.Text("\"values_list\": ");
    // Nested needs a Python object with _repr_pretty_; this one owns a copy of the list.
    p.Nested(nb::cast(libzel::ValuesList(c.values_list())));
    p.Comma();
    p.Text(libzel::Format("\"num_variables\": {}", c.num_variables()));
    p.BreakableEmpty();
    PrettyPrinter::Close(group);
}

}  // namespace

// The class has to exist before BindIntermediateMapping, which uses it as the scope of the mapping
// class.
void BindModelConversion(nb::handle result_class) {
    const ModelConversionDocs &d = model_conversion_docs;
    nb::class_<ModelConversion> cls(result_class, "ModelConversion", "Model conversion details used during solving.");
    BindIntermediateMapping(cls);
    // Model and mapping take the Python object because Member ties the returned reference to it.
    // Their signatures are written out since the lambdas return a plain nb::object, which would
    // hide the type in the help text.
    cls.def_prop_ro(
           "model", [](nb::handle self) { return Member(nb::cast<const ModelConversion &>(self).model(), self); },
           nb::sig("def model(self) -> Model"), doc(d.model))
        .def_prop_ro(
            "mapping", [](nb::handle self) { return Member(nb::cast<const ModelConversion &>(self).mapping(), self); },
            nb::sig("def mapping(self) -> Result.ModelConversion.IntermediateMapping"), doc(d.mapping))
        .def_prop_ro(
            "values_list", [](const ModelConversion &c) -> const libzel::ValuesList & { return c.values_list(); },
            nb::rv_policy::reference_internal, doc(d.values_list))
        .def_prop_ro("num_variables", &ModelConversion::num_variables, doc(d.num_variables))
        .def("__repr__", [](const ModelConversion &c) { return Text(c, true); })
        .def("__str__", [](const ModelConversion &c) { return Text(c, false); })
        .def("_repr_pretty_", &PrettyPrintModelConversion);
}

}  // namespace vantrel::detail
