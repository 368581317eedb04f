// Help texts of solve and parallel_solve.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct SolveDocs {
    // solve's two overloads: the full record, then its parameters and return
    // text only.
    docstring solve, solve_dry_run, parallel_solve;
};

extern const SolveDocs solve_docs;

}  // namespace vantrel::detail
