// Polynomials and models as dimod objects: a QuadraticModel per polynomial,
// a ConstrainedQuadraticModel per model. Variables are labelled by their
// ids, so a sample set's columns map straight back to intermediate ids.
//
// Everything here calls Python: the caller holds the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include "libzel/constraint/constraint_list.hpp"
#include "libzel/poly/poly.hpp"

namespace libzel::detail {

// dimod.ConstrainedQuadraticModel().
nanobind::object MakeConstrainedQuadraticModel();

// A new dimod.QuadraticModel of `poly`: each variable declared once, just
// before its first term, with its type and bounds (the type's default lower
// bound and no upper bound when it has none); the constant as the offset.
// A term above degree two throws std::invalid_argument
// "Input polynomial must be quadratic".
nanobind::object ToQuadraticModel(const Poly &poly);

// The constrained model of `objective` under `constraints`, checked first
// unless `prechecked`: each constraint within the degree limits sent with
// its senses, each other one folded into the objective as its weighted
// penalty.
nanobind::object BuildConstrainedModel(const Poly &objective, const ConstraintList &constraints, bool prechecked);

// The constrained model with `objective` alone, checked first.
nanobind::object BuildObjectiveModel(const Poly &objective);

}  // namespace libzel::detail
