// The last stage of a conversion: the state assembled into the intermediate
// model, which is refused when it holds NaN or an infinity.
#pragma once

#include "libzel/constraint/constraint_list.hpp"
#include "libzel/conversion/conversion_state.hpp"

namespace libzel::detail {

// Consumes the state; `input` is the input model's constraint list, entry i
// of the state standing for its constraint i.
ConversionOutput BuildIntermediateModel(ConversionState &state, const ConstraintList &input);

bool AllCoefficientsFinite(const Poly &poly);
void CheckFiniteModel(ConversionOutput &output);

}  // namespace libzel::detail
