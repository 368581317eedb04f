// The pieces of register_result, bound in this order.
#pragma once

#include <nanobind/nanobind.h>

namespace vantrel {

void register_values(nanobind::module_ &m);

}  // namespace vantrel
