// The usual ways to make constraints: over one polynomial, per element of an
// array of polynomials, and domain walls over runs of binary or Ising
// variables. Factory-made constraints carry no penalty of their own; it is
// generated on first use.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "libzel/array/poly_array.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/constraint/constraint_list.hpp"

namespace libzel {

// The polynomial becomes the condition's left-hand side: pass a temporary
// (std::move) to spare the copy.
Constraint EqualTo(Poly poly, double right, const std::string &label);
Constraint LessEqual(Poly poly, double right, const std::string &label, PenaltyFormulation formulation);
Constraint GreaterEqual(Poly poly, double right, const std::string &label, PenaltyFormulation formulation);
// One side: LessEqual or GreaterEqual with formulation Default; sides within
// 1e-10: EqualTo the lower; otherwise BW with `formulation`.
// std::invalid_argument when neither side is given or lower > upper.
Constraint Clamp(Poly poly, std::optional<double> lower, std::optional<double> upper, const std::string &label,
                 PenaltyFormulation formulation);

// Makes the constraint of one left-hand side with the given label.
using ConstraintMaker = std::function<Constraint(Poly &&, const std::string &)>;

// One constraint per element of `sums` (an array that owns its elements,
// which are moved out), in row-major order; the k-th is labelled `label`
// followed by k, or left unlabelled when `label` is empty.
ConstraintList MakeConstraintPerElement(PolyArray &sums, const std::string &label, const ConstraintMaker &make);

// The domain-wall condition P == 0 of one run: P counts the adjacent pairs
// that step against the direction (ascending: 0 -> 1, or -1 -> +1), with the
// range [0, n - 1] given. `run` is one-dimensional with at least 2 elements,
// each a single Binary variable or each a single Ising variable of one
// allocator; std::invalid_argument otherwise.
Constraint DomainWall(const PolyArray &run, const std::string &label, bool ascending);
// One domain wall per run along the last axis of an array of two or more
// dimensions, labelled like MakeConstraintPerElement; an array without runs
// gives an empty list.
ConstraintList DomainWalls(const PolyArray &array, const std::string &label, bool ascending);

}  // namespace libzel
