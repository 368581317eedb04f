#include "libzel/conversion/remap.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "libzel/poly/variable_allocator.hpp"

namespace libzel::detail {
namespace {

void FlagUsedVariables(const Poly &poly, std::vector<std::uint8_t> &used) {
    for (const auto &[key, c] : poly) {
        for (IndexType id : key) used[id] = 1;
    }
}

}  // namespace

PolyValRefVariant RemapImpl(const PolyValRefVariant &holder, const std::shared_ptr<VariableAllocator> &target,
                            const IdTable &ids) {
    return RemapImpl(PolyOf(holder), target, ids);
}

void RemapVariables(ConversionState &state, const Poly &reference, std::uint64_t input_count) {
    const std::shared_ptr<VariableAllocator> &source = state.TargetOf(reference);
    if (!source) {
        state.mapping = Compose(state.mapping, IntermediateMappingBody{}, nullptr, input_count);
        return;
    }
    std::vector<std::uint8_t> used(source->size(), 0);
    state.ForEachPoly([&](PolyValRefVariant &holder, DegreeArray &) { FlagUsedVariables(PolyOf(holder), used); });

    const auto first_unused = std::find(used.begin(), used.end(), std::uint8_t{0});
    const bool gap = std::find(first_unused, used.end(), std::uint8_t{1}) != used.end();

    IntermediateMappingBody stage;
    std::shared_ptr<VariableAllocator> target;
    if (first_unused == used.end()) {
        target = std::make_shared<VariableAllocator>(*source);
        stage.identity_count = target->size();
    } else {
        target = std::make_shared<VariableAllocator>(source->CopyUsed(used));
        if (gap) {
            stage.id_map.reserve(target->size());
            IndexType next = 0;
            for (std::size_t i = 0; i < used.size(); ++i) {
                if (used[i] != 0) stage.id_map.try_emplace(static_cast<IndexType>(i), next++);
            }
        } else {
            stage.identity_count = target->size();
        }
    }

    state.ForEachPoly([&](PolyValRefVariant &holder, DegreeArray &) {
        if (gap) {
            holder = RemapImpl(holder, target, stage.id_map);
        } else {
            holder = ReplaceAllocator(PolyOf(holder), target);
        }
    });
    stage.allocator = target;
    state.mapping = Compose(state.mapping, std::move(stage), target, input_count);
}

}  // namespace libzel::detail
