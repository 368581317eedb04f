// Result.SolutionList and Result.ValuesList.
#include "libzel/result/solution_list.hpp"
#include "result/flat_list.hpp"
#include "result/result_bindings.hpp"

namespace nb = nanobind;

namespace vantrel::detail {

// Binds the two list-like classes nested in Result through one shared template, BindFlatList,
// giving each its Python name, its help text and the name of its element type.
void BindSolutionLists(nb::handle result_class) {
    BindFlatList<libzel::SolutionListView>(result_class, "SolutionList", "List-like view of solutions.",
                                           "Result.Solution");
    BindFlatList<libzel::ValuesList>(result_class, "ValuesList", "List-like view of value mappings for solutions.",
                                     "Values");
}

}  // namespace vantrel::detail
