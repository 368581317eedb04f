// The pieces of Poly's registration, each binding its rows in table order;
// register_poly calls them one after another.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>

#include "libzel/poly/poly.hpp"

namespace vantrel::detail {

using PolyClass = nanobind::class_<libzel::Poly>;

// Constructors, arithmetic, comparison and logical operators.
void BindPolyOperators(PolyClass &cls);
// Sums, differences, products, quotients and logical operators with NumPy
// arrays.
void BindPolyNdArrayOperators(PolyClass &cls);
// len, powers, casts and text forms.
void BindPolyConversions(PolyClass &cls);
// Poly.Iterator and __iter__.
void BindPolyIteration(PolyClass &cls);
// id, type, name, bounds, as_variable, variables.
void BindPolyVariable(PolyClass &cls);
// evaluate, decode, substitute.
void BindPolyEvaluation(PolyClass &cls);
// Degree predicates, as_dict, asdict and the hash.
void BindPolyQueries(PolyClass &cls);
// + with a Constraint or a ConstraintList, giving a Model.
void BindPolyModelSums(PolyClass &cls);
// The short road of +, -, * and / between a Poly and a plain float or int;
// called after every operator is bound.
void InstallPolyNumberSlots(PolyClass &cls);

// The number conversions that PolyArray shares. A value truncated toward
// zero into a Python int of full size (NaN ValueError, an infinity
// OverflowError); an exponent checked to be 0 or more (ValueError
// "exponent value must be greater than or equal to 0").
nanobind::int_ TruncateToInt(double value);
std::uint64_t CheckedExponent(std::int32_t exponent);

}  // namespace vantrel::detail
