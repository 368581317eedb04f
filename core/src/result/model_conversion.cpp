/*
 * Keeps a model, its intermediate mapping and the results of its solves together, with SplitSolve
 * giving the same model and mapping for a single solve.
 */
#include "libzel/result/model_conversion.hpp"

#include <utility>

#include "libzel/model/model.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel {
namespace {

std::uint64_t CountVariables(const Model *model) {
    if (!model) return 0;
    auto allocator = model->GetAllocator();
    return allocator ? allocator->size() : 0;
}

}  // namespace

// The variable count is fixed here, from model_ since the parameter is moved from; without a model
// or allocator it is 0.
ModelConversion::ModelConversion(std::shared_ptr<Model> model, std::shared_ptr<IntermediateMapping> mapping,
                                 ValuesList values_list)
    : model_(std::move(model)),
      mapping_(std::move(mapping)),
      values_list_(std::move(values_list)),
      num_variables_(CountVariables(model_.get())) {}

ModelConversion ModelConversion::SplitSolve(std::uint64_t k) const {
    return ModelConversion(model_, mapping_, values_list_.SplitSolve(k));
}

}  // namespace libzel
