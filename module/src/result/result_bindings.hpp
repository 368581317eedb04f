// The pieces of register_result, bound in this order.
#pragma once

#include <nanobind/nanobind.h>

namespace vantrel::detail {

void RegisterValues(nanobind::module_ &m);
// Result.Solution.
void BindSolution(nanobind::handle result_class);
// Result.SolutionList and Result.ValuesList with their iterators.
void BindSolutionLists(nanobind::handle result_class);
// Result.ModelConversion.
void BindModelConversion(nanobind::handle result_class);
// Result.GraphConversion with its ChainBreakFractions.
void BindGraphConversion(nanobind::handle result_class);
// Result's own members, its SplitView and descriptor classes.
void BindResult(nanobind::handle result_class);

}  // namespace vantrel::detail
