#include "result_bindings.hpp"
#include "vantrel/registration.hpp"

namespace vantrel {

void register_result(nanobind::module_ &m) { register_values(m); }

}  // namespace vantrel
