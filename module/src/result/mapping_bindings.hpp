// Result.ModelConversion.IntermediateMapping, also returned by
// Model.to_intermediate_model.
#pragma once

#include <nanobind/nanobind.h>

#include "libzel/conversion/intermediate_mapping.hpp"

namespace vantrel::detail {

void BindIntermediateMapping(nanobind::handle model_conversion_class);
// The IPython pretty form, also printed inside a ModelConversion.
void PrettyPrintMapping(const libzel::IntermediateMapping &mapping, nanobind::handle printer, bool cycle);

}  // namespace vantrel::detail
