// Substitution of polynomials for variables.
//
// Substitution is simultaneous: each variable of the input is looked up once
// and the variables of a replacement are never substituted again, so one
// table can swap two variables. Numbers go through Poly::SubstituteValues.
#pragma once

#include <memory>

#include "libzel/poly/id_map.hpp"
#include "libzel/poly/poly.hpp"

namespace libzel {

// Variable id to replacement; a replacement may have no allocator.
using PolyTable = detail::DenseMap<IndexType, Poly, detail::IdHash>;

// `target` empty means the polynomial's own allocator. Throws the allocator
// mismatch when a replacement that is used, or a variable that stays, belongs
// to another allocator.
Poly Substitute(const Poly &poly, const PolyTable &table, std::shared_ptr<VariableAllocator> target = {});

}  // namespace libzel
