// Help texts of Values' bindings.
#include "result/values_docs.hpp"

namespace vantrel::detail {

// Constant help text for looking up one variable's value in a solution. Its single KeyError entry
// covers three failures: a key that is no single variable, a foreign generator, and a missing
// value.
const ValuesDocs values_docs{
    .getitem = {
        .summary = "Return the value of the variable.",
        .params = {"self", "The variable to look up. It has to be a polynomial of one variable."},
        .returns_detail = "The value that the solution gives to the variable.",
        .raises = {
            {"KeyError", "The key is not a single variable, it comes from another :class:`~vantrel.VariableGenerator`, "
                         "or the solution gives it no value."},
        },
    },
};

}  // namespace vantrel::detail
