// Help texts of the model layer.
#include "model/model_docs.hpp"

namespace vantrel::detail {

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

}  // namespace vantrel::detail
