// The operands of the clients' own solve methods: the objective (a Poly, or
// a Matrix converted once) and the constraints (a list, or one constraint).
#pragma once

#include "libzel/constraint/constraint_list.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/process/log.hpp"
#include "matrix/matrix.hpp"
#include "model/model_arguments.hpp"

namespace vantrel::detail {

// The objective of a solve: a Poly as it is, a Matrix converted once (after
// the warning about a first variable other than 0).
struct ResolvedObjective {
    const libzel::Poly *poly = nullptr;
    libzel::Poly converted;

    explicit ResolvedObjective(const ObjectiveArgument &arg) {
        if (arg.poly) {
            poly = arg.poly.get();
            return;
        }
        if (arg.matrix->first_id() != 0)
            libzel::Warn(
                "the first variable id in the matrix is not 0, which may cause an inefficiency in the solver.");
        converted = arg.matrix->ToPoly();
        poly = &converted;
    }
};

// A list as it is, a single constraint as a list of one that shares it.
struct ResolvedConstraints {
    const libzel::ConstraintList *list = nullptr;
    libzel::ConstraintList single;

    explicit ResolvedConstraints(const ConstraintArgument &arg) {
        if (arg.list) {
            list = arg.list;
        } else {
            single.push_back(arg.constraint);
            list = &single;
        }
    }
};

}  // namespace vantrel::detail
