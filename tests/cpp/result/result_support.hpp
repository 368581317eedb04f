// Solutions and value lists whose elements say which solution they belong to.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "../poly/poly_support.hpp"
#include "libzel/result/result.hpp"

namespace libzel::testing {

struct SolutionCase {
    double objective;
    bool feasible;
};

// The values of a solution hold its tag (solve * 100 + position) in variable
// 0, so a companion element names the solution it belongs to.
inline double Tag(std::size_t solve, std::size_t position) { return static_cast<double>(solve * 100 + position); }

inline SolutionListView::Lists MakeSolutions(const std::shared_ptr<VariableAllocator> &allocator,
                                             const std::vector<std::vector<SolutionCase>> &cases) {
    SolutionListView::Lists lists;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto list = std::make_shared<std::vector<Solution>>();
        for (std::size_t j = 0; j < cases[i].size(); ++j) {
            list->push_back({Values(allocator, {Tag(i, j)}), cases[i][j].objective, cases[i][j].feasible,
                             Milliseconds(static_cast<double>(j))});
        }
        lists.push_back(std::move(list));
    }
    return lists;
}

// A companion list: per solve one tagged Values per solution.
inline ValuesList MakeTaggedValues(const std::shared_ptr<VariableAllocator> &allocator,
                                   const std::vector<std::vector<SolutionCase>> &cases) {
    ValuesLists lists;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto list = std::make_shared<std::vector<Values>>();
        for (std::size_t j = 0; j < cases[i].size(); ++j) list->emplace_back(allocator, std::vector<double>{Tag(i, j)});
        lists.push_back(std::move(list));
    }
    return ValuesList(std::move(lists));
}

inline double TagOf(const Values &values) { return values.by_id()[0]; }

}  // namespace libzel::testing
