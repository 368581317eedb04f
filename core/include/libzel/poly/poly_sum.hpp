// Sums of many polynomials, built through PolyBuilder.
#pragma once

#include <memory>

#include "libzel/poly/poly.hpp"
#include "libzel/poly/poly_builder.hpp"

namespace libzel {

// The sum of polynomials that share `allocator` (or have none).
Poly SumPolys(std::shared_ptr<VariableAllocator> allocator, PolyRange polys);

}  // namespace libzel
