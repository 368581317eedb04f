// The pieces of Poly's registration, each binding its rows in table order;
// register_poly calls them one after another.
#pragma once

#include <nanobind/nanobind.h>

#include "libzel/poly/poly.hpp"

namespace vantrel::detail {

using PolyClass = nanobind::class_<libzel::Poly>;

// Constructors, arithmetic, comparison and logical operators.
void BindPolyOperators(PolyClass &cls);
// Products, quotients and logical operators with NumPy arrays.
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

}  // namespace vantrel::detail
