// Help texts of VariableType, Variable and VariableGenerator.
#pragma once

#include "docstring/docstring.hpp"
#include "enumeration/enum_docs.hpp"
#include "libzel/poly/variable_type.hpp"

namespace vantrel::detail {

// The initialiser in variable_docs.cpp must name these fields in this same order.
struct VariableDocs {
    docstring id, type, name, lower_bound, upper_bound, str, repr, pretty;
};

// The varargs fields document the second overload of array and of matrix.
struct VariableGeneratorDocs {
    docstring variables, str, repr, scalar, array, array_varargs, matrix, matrix_varargs;
};

// BindEnum takes this one whole; the two below are read field by field.
extern const EnumDocs<libzel::VariableType> variable_type_docs;
extern const VariableDocs variable_docs;
extern const VariableGeneratorDocs variable_generator_docs;

}  // namespace vantrel::detail
