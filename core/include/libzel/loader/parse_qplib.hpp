// The QPLIB reader. The parse phase reads every record into plain data, so
// syntax faults and indexes out of range are reported before any variable
// exists; the build phase then makes the variables, polynomials and
// constraints.
#pragma once

#include <istream>
#include <utility>

#include "libzel/constraint/penalty_formulation.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/variable_generator.hpp"

namespace libzel::loader::qplib {

std::pair<Model, VariableGenerator> ParseQplib(std::istream &in, PenaltyFormulation penalty_formulation);

}  // namespace libzel::loader::qplib
