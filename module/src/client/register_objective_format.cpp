// ObjectiveFormat: how a client sends the objective function.
#include <nanobind/stl/string.h>

#include "client/client_docs.hpp"
#include "libzel/client/objective_format.hpp"
#include "libzel/format.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {

void register_objective_format(nb::module_ &m) {
    using libzel::ObjectiveFormat;
    const detail::ObjectiveFormatDocs &d = detail::objective_format_docs;
    nb::enum_<ObjectiveFormat> format(m, "ObjectiveFormat", d.type);
    format.value("Auto", ObjectiveFormat::Auto, d.auto_)
        .value("Dense", ObjectiveFormat::Dense, d.dense)
        .value("Sparse", ObjectiveFormat::Sparse, d.sparse);
    format.def("__str__", [](ObjectiveFormat value) { return libzel::Format("{}", value); })
        .def("__repr__", [](ObjectiveFormat value) { return libzel::Format("{:r}", value); });
}

}  // namespace vantrel
