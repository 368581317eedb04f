// Help texts of the model file functions.
#include "loader/model_io_docs.hpp"

namespace vantrel::detail {
namespace {

// Supplies the help texts for loading and saving LP and QPLIB files, gathered in one constant
// whose fields register_model_io hands to doc(). The two loaders share the strings for the
// formulation argument and the result, so an edit to either string changes both texts.
constexpr const char *kFormulation = "Penalty formulation used for inequality constraints.";
constexpr const char *kLoaded = "Loaded model and its associated variable generator.";

}  // namespace

// Designated initializers have to follow the field order of ModelIoDocs. The params texts have no
// names and follow the order of the bound arguments; save_lp has a third one because it alone
// takes allow_constant.
const ModelIoDocs model_io_docs{
    .load_lp = {
        .summary = "Load an LP file and construct a model.",
        .description = "The LP format follows a supported subset of the Gurobi LP format.",
        .params = {"Path of the LP file to read.", kFormulation},
        .returns = kLoaded,
    },
    .save_lp = {
        .summary = "Save a model to an LP file.",
        .params = {"Model to write.", "Output file path.",
                   "Whether to allow a constant term in the objective function."},
        .raises = {{"RuntimeError", "If the model is invalid for the LP format (e.g., contains degree 3 or higher, or "
                                    "has invalid variable names / constraint labels)."}},
    },
    .load_qplib = {
        .summary = "Load a QPLIB file and construct a model.",
        .description = "The QPLIB format follows a supported subset of the QPLIB specification.",
        .params = {"Path of the QPLIB file to read.", kFormulation},
        .returns = kLoaded,
    },
    .save_qplib = {
        .summary = "Save a model to a QPLIB file.",
        .params = {"Model to write.", "Output file path."},
        .raises = {{"RuntimeError", "If the model is invalid for the QPLIB format (e.g., contains degree 3 or "
                                    "higher, or has invalid variable names / constraint labels)."}},
    },
};

}  // namespace vantrel::detail
