// The SQBM+ service's own QPLIB dialect: the defaults ahead of the entries,
// a PUBO section for cubic and quartic terms, and no constant, infinity,
// start or name records. The constant of the polynomial sent goes to
// `offset`, never into the text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "libzel/constraint/constraint_list.hpp"

namespace libzel {

class Constraint;
class Poly;

namespace detail {

struct QplibText {
    std::string text;
    double offset = 0.0;
};

struct QplibLinearConstraint {
    double lhs;
    double rhs;
    std::vector<std::pair<std::uint32_t, double>> terms;

    // A left-hand side of degree above one throws std::invalid_argument
    // "Invalid degree of constraint poly".
    static QplibLinearConstraint FromConstraint(const Constraint &constraint);
};

// The QPLIB form (pubo false): quadratic objective over Binary and Real
// variables, linear constraints sent as constraints, others folded in as
// penalties. The PUBO form (pubo true): up to quartic, every constraint
// folded in. Always checks the model.
QplibText MakeQplibText(const Poly &objective, const ConstraintList &constraints, bool pubo);

}  // namespace detail
}  // namespace libzel
