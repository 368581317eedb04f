// The pieces of register_result, bound in this order.
#pragma once

#include <nanobind/nanobind.h>

#include "docstring/docstring.hpp"

namespace vantrel::detail {

void RegisterValues(nanobind::module_ &m);

// The help texts of Values' bindings.
struct ValuesDocs {
    docstring getitem;
};

extern const ValuesDocs values_docs;

}  // namespace vantrel::detail
