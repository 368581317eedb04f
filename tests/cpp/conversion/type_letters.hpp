// One-letter names of the variable types and degrees for the conversion
// tests' tables, defined once for all of them.
#pragma once

#include "libzel/model/conversion_options.hpp"
#include "libzel/poly/variable_type.hpp"

namespace libzel {

inline constexpr VariableType B = VariableType::Binary, S = VariableType::Ising, I = VariableType::Integer;
inline constexpr Degree Z = Degree::Zero, L = Degree::Linear, Q = Degree::Quadratic, H = Degree::HighOrder;

}  // namespace libzel
