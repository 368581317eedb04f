// Help texts of the model layer.
#include "model/model_docs.hpp"

namespace vantrel::detail {

// Designated initializers must follow the declaration order in AcceptableDegreesDocs, or the file
// does not compile. The parameter texts carry no names: they go by position, with self first and
// then objective, equality_constraints and inequality_constraints as in the signature of __init__.
// A parameter added or moved there needs the same change here.
const AcceptableDegreesDocs acceptable_degrees_docs{
    .init = {
        .summary = "Construct acceptable degree settings.",
        .params = {
            "self",
            "Acceptable degrees for objective terms by variable type.",
            "Acceptable degrees for equality constraints by variable type.",
            "Acceptable degrees for inequality constraints by variable type.",
        },
    },
    .objective = {.summary = "Acceptable degrees for objective terms."},
    .equality_constraints = {.summary = "Acceptable degrees for equality constraints."},
    .inequality_constraints = {.summary = "Acceptable degrees for inequality constraints."},
    .str = {.summary = "Return a human-readable string representation of the acceptable degrees."},
    .repr = {.summary = "Return a developer-friendly string representation of the acceptable degrees."},
};

namespace {

// Used for both + and +=, and describes the branches of Add and AddInPlace: the first branch
// changes the objective, the other two the constraints. The text has to change when those branches
// do.
constexpr const char *kWhereOperandGoes =
    "A polynomial goes to the objective function, and a constraint or a constraint list goes to the constraints.";

}  // namespace

// One entry for each binding in model_class.cpp, except that add serves both __add__ and __radd__.
// The entries must keep the declaration order of ModelDocs. Parts left out of an entry are
// default-initialized, so an omission compiles without an error. Parameter texts are matched by
// position and include self: to_intermediate_model has six, for self, the degrees, the three
// methods and the multiplier. When an argument is added to a binding or moved, its text has to be
// added or moved here by hand, since the strings themselves do not show which argument they
// describe.
const ModelDocs model_docs{
    .init_empty = {
        .summary = "Construct a model. If no arguments are given, create an empty model with zero objective and no "
                   "constraints.",
        .params = {"self"},
    },
    .init_objective = {
        .summary = "If a polynomial is given, construct a model with the polynomial as the objective.",
        .params = {"self", "Objective function."},
    },
    .init_constraint = {
        .summary = "If constraints are given, Construct a model with the constraints.",
        .params = {"self", "Constraints to include."},
    },
    // No summary: the constructor's help shows those of the other three.
    .init_objective_constraint = {.params = {"self", "Objective function.", "Constraints to include."}},
    .eq = {.summary = "Tell whether the two models have the same objective function and the same constraints."},
    .ne = {.summary = "Tell whether the two models differ. This is the negation of ``==``."},
    .add = {
        .summary = "Give a new model that holds the right side in addition.",
        .description = kWhereOperandGoes,
    },
    .iadd = {
        .summary = "Add the right side to the model.",
        .description = kWhereOperandGoes,
    },
    .sub = {.summary = "Give a new model whose objective function is this one minus the polynomial."},
    .isub = {.summary = "Subtract the polynomial from the objective function of the model."},
    .objective = {
        .summary = "Objective function held by the model.",
        .description = "A model always holds the objective function as a :class:`~vantrel.Poly`. If you give a "
                       ":class:`~vantrel.Matrix`, the model converts it, and a later write to that matrix does not "
                       "reach the model.",
    },
    .constraints = {.summary = "Constraints held by the model."},
    .variables = {
        .summary = "List of variables in the model.",
        .description = "Equivalent to :meth:`~vantrel.Model.get_variables` with ``with_penalty=False``.",
    },
    .get_variables = {
        .summary = "Return the variables appearing in the model.",
        .description = "When ``with_penalty`` is ``True``, this may trigger penalty construction for constraints and "
                       "include auxiliary variables introduced by the penalty formulation.",
        .params = {"self", "Whether to include auxiliary variables introduced by penalty formulation."},
        .returns = "Variables that appear in the model.",
        .returns_detail = "One polynomial for each variable, in the order of the variable ID.",
    },
    .to_intermediate_model = {
        .summary = "Convert the model to an intermediate model according to degree and encoding settings.",
        .description = "Performs variable conversion (integer/real to binary as needed), optional degree reduction, "
                       "and variable remapping based on the required degrees.",
        .params = {"self", "Acceptable degree settings.", "Integer variable conversion method.",
                   "Real variable conversion method.", "Quadratization method.",
                   "Multiplier for substitution penalty scaling (used only with "
                   "``QuadratizationMethod.Substitute``)."},
        .returns = "Converted model and mapping information.",
        .returns_detail = "The model that holds only the accepted degrees, and the map that gives the intermediate "
                          "expression of each input variable.",
    },
    .to_unconstrained_poly = {
        .summary = "Convert model constraints into penalty form and return an unconstrained objective polynomial.",
        .returns = "Unconstrained objective polynomial.",
        .returns_detail = "The objective function with the penalty function of every constraint added to it.",
    },
    .copy = {
        .summary = "Return a copy of the model.",
        .returns = "Copy of the model.",
    },
    .str = {.summary = "Return a human-readable string representation of the model."},
    .repr = {.summary = "Return a developer-friendly string representation of the model."},
    .latex = {.summary = "Return a LaTeX representation string for rich display in IPython."},
};

// The member texts carry no names, so only their order ties them to the enumerators. A member
// inserted into or moved within the enumeration needs the same step here, or the texts after it
// describe the wrong members.
const EnumDocs<libzel::IntegerEncodingMethod> integer_encoding_method_docs{
    .type = "Encoding method for integer variables during model conversion.",
    .members = {"Unary encoding.", "Linear encoding.", "Binary encoding.", "Automatically choose an encoding method."},
};

// The order is by growing width, and the third text goes with Random16, the default of
// to_intermediate_model.
const EnumDocs<libzel::RealEncodingMethod> real_encoding_method_docs{
    .type = "Encoding method for real variables during model conversion.",
    .members = {"Randomized 4-bit encoding.", "Randomized 8-bit encoding.", "Randomized 16-bit encoding.",
                "Randomized 32-bit encoding."},
};

// Here an alias names its enumerator outright, so its place in the list does not decide what it
// stands for, unlike the member texts. Both aliases lead to existing members and therefore add
// nothing to the member list: two texts, two members, four names. Substitute, the second member,
// is the default of to_intermediate_model and the method for which the multiplier's help text says
// it is used.
const EnumDocs<libzel::QuadratizationMethod> quadratization_method_docs{
    .type = "Method used to reduce higher-order terms during conversion.",
    .members = {"IshikawaKZFD quadratization method.", "Substitution-based quadratization method."},
    .aliases = {{"ISHIKAWA_KZFD", libzel::QuadratizationMethod::IshikawaKZFD, "deprecated, use IshikawaKZFD"},
                {"SUBSTITUTION", libzel::QuadratizationMethod::Substitute, "deprecated, use Substitute"}},
};

// The position of each text is the degree it describes, from 0 to 5, the same numbers that
// ReadDegree takes as integers. The last one is open upwards: a term of degree 7 comes under it,
// although 7 itself is not a number to give as a degree.
const EnumDocs<libzel::Degree> degree_docs{
    .type = "Polynomial degree enumeration.",
    .members = {"Degree 0 (constant).", "Degree 1.", "Degree 2.", "Degree 3.", "Degree 4.", "Degree 5 or higher."},
};

}  // namespace vantrel::detail
