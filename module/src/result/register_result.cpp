#include "registration.hpp"
#include "result/result_bindings.hpp"

namespace vantrel {

void register_result(nanobind::module_ &m) { detail::RegisterValues(m); }

}  // namespace vantrel
