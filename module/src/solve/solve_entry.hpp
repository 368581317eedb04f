// The registration of solve and parallel_solve.
#pragma once

#include <nanobind/nanobind.h>

namespace vantrel::detail {

// Binds solve (both overloads) and parallel_solve; called by the results
// registration after the Result classes.
void BindSolveFunctions(nanobind::module_ &m);

}  // namespace vantrel::detail
