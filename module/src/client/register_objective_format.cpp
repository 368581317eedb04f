// ObjectiveFormat: how a client sends the objective function.
#include "client/client_docs.hpp"
#include "enumeration/enum_class.hpp"
#include "libzel/client/objective_format.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {

void register_objective_format(nb::module_ &m) {
    const detail::ObjectiveFormatDocs &d = detail::objective_format_docs;
    detail::BindEnum(m, EnumDocs<libzel::ObjectiveFormat>{.type = d.type, .members = {d.auto_, d.dense, d.sparse}});
}

}  // namespace vantrel
