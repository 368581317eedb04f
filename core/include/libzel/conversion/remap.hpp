// The intermediate model's own allocator: exactly the variables that still
// occur, with their types, bounds and names, renumbered densely only when a
// variable in between no longer occurs.
#pragma once

#include <cstdint>

#include "libzel/conversion/conversion_state.hpp"

namespace libzel::detail {

PolyValRefVariant RemapImpl(const PolyValRefVariant &holder, const std::shared_ptr<VariableAllocator> &target,
                            const IdTable &ids);

// Moves every polynomial of the state onto a fresh allocator and composes
// the renumbering into the mapping, keeping only sources below
// `input_count` (the variables that existed before the first stage).
void RemapVariables(ConversionState &state, const Poly &reference, std::uint64_t input_count);

}  // namespace libzel::detail
