// The LP reader: text in, a model and the generator of its variables out, or
// one message that names the file, line and column of the fault.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "libzel/constraint/constraint_list.hpp"
#include "libzel/constraint/penalty_formulation.hpp"
#include "libzel/loader/lp_lexer.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/variable_generator.hpp"

namespace libzel::loader {

// The constraints that impose bounds on one Binary or Ising variable, which
// cannot carry a bound inside its domain; empty when no bound cuts it.
ConstraintList MakeBoundConstraints(const Poly &x, std::optional<double> lower, std::optional<double> upper);

}  // namespace libzel::loader

namespace libzel::loader::lp {

struct LoadedModel {
    Model model;
    VariableGenerator generator;
};

// The error's message is the complete located text.
using ReadResult = std::variant<LoadedModel, Error>;

// `text` ends with "\n"; `file_name` only appears in messages.
ReadResult ReadLpModel(std::string_view text, const std::string &file_name, PenaltyFormulation penalty_formulation);
// The same, freeing the text as soon as no message can point into it: a
// file of linear rows gives it back before its constraints are made.
ReadResult ReadLpModelTakingText(std::string text, const std::string &file_name,
                                 PenaltyFormulation penalty_formulation);

// "file:line:column:", the message, the source line and a caret line.
std::string LocateError(std::string_view text, const std::string &file_name, const Error &error);

}  // namespace libzel::loader::lp
