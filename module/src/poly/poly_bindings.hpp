// The pieces of Poly's registration, each binding its rows in table order;
// register_poly calls them one after another.
#pragma once

#include <nanobind/nanobind.h>

#include "libzel/poly/poly.hpp"
#include "docstring/docstring.hpp"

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

// The help texts of Poly's bindings, built at load in this order.
struct PolyDocs {
    docstring add, sub, rsub, mul, div, eq, ne, pos, neg, pow, ipow;
    docstring and_, or_, xor_, not_, len, bool_, int_, float_, index, iter;
    docstring id, type, name, lower_bound, upper_bound, as_variable, variables;
    docstring evaluate1, evaluate2, evaluate3, decode, substitute;
    docstring is_number, is_variable, is_linear, is_quadratic, degree, as_dict;
};

extern const PolyDocs poly_docs;

}  // namespace vantrel::detail
