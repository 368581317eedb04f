// Whole polynomials moved between Ising spins and Binary variables by the
// exact substitutions s = 2q - 1 and q = (s + 1) / 2. A variable and its image
// correspond one to one for the whole conversion (VariableTypeImages), so a
// round trip gives back the original variable.
#pragma once

#include "libzel/conversion/conversion_state.hpp"
#include "libzel/poly/substitute.hpp"

namespace libzel::detail {

// A term with more factors of the source type than this would expand into
// more than 2^30 terms; it is refused instead.
inline constexpr unsigned kMaxExpandedFactors = 30;

// Images are issued from, and the result built on, `target`.
PolyValRefVariant IsingToBinaryImpl(const PolyValRefVariant &holder, VariableTypeImages &images, PolyTable &encodings,
                                    const std::shared_ptr<VariableAllocator> &target);
PolyValRefVariant BinaryToIsingImpl(const PolyValRefVariant &holder, VariableTypeImages &images, PolyTable &encodings,
                                    const std::shared_ptr<VariableAllocator> &target);

// The stages. Mixed converts only polynomials holding both types.
IntermediateMappingBody IsingToBinaryMixed(ConversionState &state);
IntermediateMappingBody IsingToBinary(ConversionState &state);
IntermediateMappingBody BinaryToIsing(ConversionState &state);

}  // namespace libzel::detail
