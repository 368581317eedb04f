// The record of one model conversion: the intermediate model, the mapping
// from the input variables to it, the intermediate values of every solution
// (a companion list of the solutions) and the intermediate variable count.
//
// Model and mapping are shared by every copy and never changed by a result.
#pragma once

#include <cstdint>
#include <memory>

#include "libzel/result/solution_list.hpp"

namespace libzel {

class Model;
struct IntermediateMapping;

class ModelConversion {
  public:
    // An empty slot: no model, no mapping, no values, no variables. Reads no model.
    ModelConversion() = default;
    // Counts the variables of the model's allocator. Throws
    // std::invalid_argument when the model's polynomials use two allocators.
    ModelConversion(std::shared_ptr<Model> model, std::shared_ptr<IntermediateMapping> mapping,
                    ValuesList values_list);

    const std::shared_ptr<Model> &model() const noexcept { return model_; }
    const std::shared_ptr<IntermediateMapping> &mapping() const noexcept { return mapping_; }
    const ValuesList &values_list() const noexcept { return values_list_; }
    ValuesList &values_list() noexcept { return values_list_; }
    std::uint64_t num_variables() const noexcept { return num_variables_; }

    // The record of solve k alone: model and mapping shared.
    ModelConversion SplitSolve(std::uint64_t k) const;

  private:
    std::shared_ptr<Model> model_;
    std::shared_ptr<IntermediateMapping> mapping_;
    ValuesList values_list_;
    std::uint64_t num_variables_ = 0;
};

}  // namespace libzel
