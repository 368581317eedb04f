// The pieces of register_result, bound in this order.
#pragma once

#include <nanobind/nanobind.h>

namespace vantrel::detail {

void RegisterValues(nanobind::module_ &m);

}  // namespace vantrel::detail
