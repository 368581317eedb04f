// The pieces of register_model, bound in this order.
#pragma once

#include <nanobind/nanobind.h>

namespace vantrel::detail {

// IntegerEncodingMethod, RealEncodingMethod, QuadratizationMethod, Degree and
// AcceptableDegrees.
void BindConversionOptions(nanobind::module_ &m);
// Model and its members.
void BindModel(nanobind::module_ &m);

}  // namespace vantrel::detail
