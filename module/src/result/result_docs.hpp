// Help texts of Result and its nested classes.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct ResultDocs {
    // Served by every list-like class, Result and Result.SplitView.
    docstring getitem;
    docstring sort, best, solutions, filter_solution, num_solves, split, intermediate, embedding, client_result,
        total_time, execution_time, response_time;
};

struct SolutionDocs {
    docstring values, feasible, objective, time;
};

struct ModelConversionDocs {
    docstring model, mapping, values_list, num_variables;
};

struct GraphConversionDocs {
    docstring src_graph, dst_graph, chains, poly, values_list, chain_break_fractions, num_variables;
};

extern const ResultDocs result_docs;
extern const SolutionDocs solution_docs;
extern const ModelConversionDocs model_conversion_docs;
extern const GraphConversionDocs graph_conversion_docs;

}  // namespace vantrel::detail
