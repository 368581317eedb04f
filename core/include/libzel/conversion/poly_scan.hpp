// One pass over a polynomial's terms for everything the conversion checks:
// the degree per variable type, whether every coefficient is finite and
// which variables occur. A sparse form is read from its arrays, without
// building a key per term.
#pragma once

#include <cstdint>
#include <vector>

#include "libzel/constraint/range.hpp"
#include "libzel/poly/poly.hpp"

namespace libzel::detail {

struct PolyScan {
    // As GetDegreePerVariableType reports it.
    DegreeArray degrees{};
    bool finite = true;
};

// Scans `poly`; with `used`, also sets used[id] for every variable it holds,
// growing `used` to the size of the polynomial's allocator when it is shorter.
PolyScan ScanPoly(const Poly &poly, std::vector<std::uint8_t> *used = nullptr);

// Only the flags of ScanPoly, without reading the variables' types.
void FlagVariables(const Poly &poly, std::vector<std::uint8_t> &used);

}  // namespace libzel::detail
