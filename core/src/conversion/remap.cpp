#include "libzel/conversion/remap.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "libzel/conversion/poly_scan.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::detail {
namespace {

// The variables the state's polynomials hold, by id over `source`: planning
// found them already unless a stage has rewritten a polynomial since.
std::vector<std::uint8_t> FlagUsedVariables(ConversionState &state, const VariableAllocator &source) {
    std::vector<std::uint8_t> used;
    if (state.scan_current && !state.used.empty() && state.used.size() <= source.size()) {
        used = std::move(state.used);
    } else {
        state.ForEachPoly([&](PolyValRefVariant &holder, DegreeArray &) { FlagVariables(PolyOf(holder), used); });
    }
    // Variables issued after the last scan are held by none of the polynomials.
    used.resize(source.size(), 0);
    return used;
}

// A large sparse form renumbered through ids that keep their order: the
// arrays with each id replaced are already the one form of those terms, so
// they are what RemapImpl's builder would sort its way to.
std::optional<Poly> RemapSparseInOrder(const Poly &poly, const std::shared_ptr<VariableAllocator> &target,
                                       const std::vector<IndexType> &renumbered) {
    const std::shared_ptr<const QuadCsr> &form = poly.sparse_form();
    const std::uint64_t n = target->size();
    if (!form || n == 0 || n > PolyBuilder::kMaxSparseVariables ||
        poly.size() < std::min(4 * n, PolyBuilder::kMaxMinPackedTerms)) {
        return std::nullopt;
    }
    const auto none = static_cast<std::uint32_t>(n);
    auto map = [&](std::uint32_t id) { return id == form->none_id ? none : renumbered[id]; };
    QuadCsr out;
    out.none_id = none;
    out.row_ids.resize(form->row_ids.size());
    std::transform(form->row_ids.begin(), form->row_ids.end(), out.row_ids.begin(), map);
    out.col_ids.resize(form->col_ids.size());
    std::transform(form->col_ids.begin(), form->col_ids.end(), out.col_ids.begin(), map);
    out.row_offsets = form->row_offsets;
    out.values = form->values;
    return Poly(target, ShareQuadCsr(std::move(out)));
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
    const std::vector<std::uint8_t> used = FlagUsedVariables(state, *source);

    const auto first_unused = std::find(used.begin(), used.end(), std::uint8_t{0});
    const bool gap = std::find(first_unused, used.end(), std::uint8_t{1}) != used.end();

    IntermediateMappingBody stage;
    std::shared_ptr<VariableAllocator> target;
    // Old id to new id, for the used ids (dense renumbering keeps their order).
    std::vector<IndexType> renumbered;
    if (first_unused == used.end()) {
        target = std::make_shared<VariableAllocator>(*source);
        stage.identity_count = target->size();
    } else {
        target = std::make_shared<VariableAllocator>(source->CopyUsed(used));
        if (gap) {
            stage.id_map.reserve(target->size());
            renumbered.assign(used.size(), 0);
            IndexType next = 0;
            for (std::size_t i = 0; i < used.size(); ++i) {
                if (used[i] == 0) continue;
                renumbered[i] = next;
                stage.id_map.try_emplace(static_cast<IndexType>(i), next++);
            }
        } else {
            stage.identity_count = target->size();
        }
    }

    state.ForEachPoly([&](PolyValRefVariant &holder, DegreeArray &) {
        if (gap) {
            std::optional<Poly> in_order = RemapSparseInOrder(PolyOf(holder), target, renumbered);
            holder = in_order ? std::move(*in_order) : RemapImpl(holder, target, stage.id_map);
        } else {
            holder = ReplaceAllocator(PolyOf(holder), target);
        }
    });
    stage.allocator = target;
    state.mapping = Compose(state.mapping, std::move(stage), target, input_count);
}

}  // namespace libzel::detail
