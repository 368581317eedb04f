// The QPLIB reader. The parse phase reads every record into plain data, so
// syntax faults and indexes out of range are reported before any variable
// exists; the build phase then makes the variables, polynomials and
// constraints.
//
// Lines of plain decimal fields are cut in place with std::from_chars; any
// other line is read again through a string stream, which defines what a
// field may look like, so both roads give the same values and messages.
#pragma once

#include <string>
#include <utility>

#include "libzel/constraint/penalty_formulation.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/variable_generator.hpp"

namespace libzel::loader::qplib {

// Takes the text, which it frees once every record is read.
std::pair<Model, VariableGenerator> ParseQplib(std::string text, PenaltyFormulation penalty_formulation);

}  // namespace libzel::loader::qplib
