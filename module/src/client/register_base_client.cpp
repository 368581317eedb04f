// BaseClient and the type variables that the result class and the solve
// signatures name.
#include "libzel/client/client_base.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {

void register_base_client(nb::module_ &m) {
    nb::class_<libzel::VantrelClientBase> base(m, "BaseClient", "Base class of all clients in the Vantrel SDK");
    nb::object type_var = nb::module_::import_("typing").attr("TypeVar");
    m.attr("_BaseClient") = type_var("_BaseClient", nb::arg("bound") = base);
    m.attr("_BaseClient_co") = type_var("_BaseClient_co", nb::arg("covariant") = true, nb::arg("bound") = base);
    m.attr("_T") = type_var("_T");
}

}  // namespace vantrel
