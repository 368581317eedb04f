// Help texts of the model layer.
#pragma once

#include "docstring/docstring.hpp"
#include "enumeration/enum_docs.hpp"
#include "libzel/model/conversion_options.hpp"

namespace vantrel::detail {

// The order of the fields binds the initializer in model_docs.cpp, which names them one by one; a
// field moved here must move there too.
struct AcceptableDegreesDocs {
    docstring init, objective, equality_constraints, inequality_constraints, str, repr;
};

struct ModelDocs {
    // The four init texts belong to the four constructor overloads, in the order in which
    // BindConstructors defines them.
    docstring init_empty, init_objective, init_constraint, init_objective_constraint, eq, ne, add, iadd, sub, isub,
        objective, constraints, variables, get_variables, to_intermediate_model, to_unconstrained_poly, copy, str,
        repr, latex;
};

// BindEnum receives only the module and one of these objects, so the type argument decides which
// enumeration is bound.
extern const EnumDocs<libzel::IntegerEncodingMethod> integer_encoding_method_docs;
extern const EnumDocs<libzel::RealEncodingMethod> real_encoding_method_docs;
extern const EnumDocs<libzel::QuadratizationMethod> quadratization_method_docs;
extern const EnumDocs<libzel::Degree> degree_docs;
extern const AcceptableDegreesDocs acceptable_degrees_docs;
extern const ModelDocs model_docs;

}  // namespace vantrel::detail
