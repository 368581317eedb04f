// Model conversion: a model turned into the intermediate model whose variable
// types and degrees a solver accepts, with the mapping that expresses every
// input variable through the intermediate ones.
//
// The stages issue their auxiliary variables from a private copy of the
// input model's allocator: a conversion, also a failed one, leaves the user's
// allocator as it was, and converting one model again gives the same ids
// and names. Planning may still generate a constraint's penalty, which can
// issue a variable into the user's allocator once and is then cached; so
// two conversions of models sharing an allocator must not run at the same
// time. The calling thread runs every stage.
#pragma once

#include <utility>

#include "libzel/conversion/intermediate_mapping.hpp"
#include "libzel/model/conversion_options.hpp"
#include "libzel/model/model.hpp"

namespace libzel {

std::pair<Model, IntermediateMapping> ConvertModel(const Model &model, const AcceptableDegrees &degrees,
                                                   const ConversionOptions &options);

}  // namespace libzel
