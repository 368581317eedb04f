// Help texts of the intermediate mapping.
#include "result/mapping_docs.hpp"

namespace vantrel::detail {

// Shown as the help of IntermediateMapping.__getitem__. The KeyError it names comes from Lookup,
// which also raises it for a key that is not a single variable.
const MappingDocs mapping_docs{
    .getitem = {
        .summary = "Return the intermediate expression of the input variable.",
        .params = {"self", "The input variable to look up. It has to be a polynomial of one variable."},
        .returns_detail = "The expression in the intermediate variables that replaced the input variable.",
        .raises = {{"KeyError", "The mapping holds no entry for the variable."}},
    },
};

}  // namespace vantrel::detail
