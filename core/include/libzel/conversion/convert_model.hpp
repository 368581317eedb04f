// Model conversion: a model turned into the intermediate model whose variable
// types and degrees a solver accepts, with the mapping that expresses every
// input variable through the intermediate ones.
//
// The stages issue their auxiliary variables from the input model's own
// allocator, where they stay (also after a failure); so two conversions of
// models sharing an allocator must not run at the same time. The calling
// thread runs every stage.
#pragma once

#include <utility>

#include "libzel/conversion/intermediate_mapping.hpp"
#include "libzel/model/conversion_options.hpp"
#include "libzel/model/model.hpp"

namespace libzel {

std::pair<Model, IntermediateMapping> ConvertModel(const Model &model, const AcceptableDegrees &degrees,
                                                   const ConversionOptions &options);

}  // namespace libzel
