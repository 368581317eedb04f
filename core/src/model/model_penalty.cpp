// The unconstrained objective of a model: its constraints' penalties made on
// the worker pool, then summed with the objective in one builder.
#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "libzel/model/model.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/poly_chunks.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/thread_pool.hpp"

namespace libzel {
namespace {

// Each constraint object once, in the order of its first occurrence. Raw
// pointers: a pool task must never release a reference that Python may hold.
std::vector<Constraint *> DistinctConstraints(const ConstraintList &constraints) {
    std::vector<Constraint *> distinct;
    std::unordered_set<const Constraint *> seen;
    distinct.reserve(constraints.size());
    seen.reserve(constraints.size());
    for (const auto &c : constraints) {
        if (seen.insert(c.get()).second) distinct.push_back(c.get());
    }
    return distinct;
}

// Default, IntegerVariable and RealVariable inequalities may issue an
// auxiliary variable, and the shared allocator takes one writer at a time.
bool MayIssueVariable(const Constraint &c) {
    return !c.penalty() && c.conditional().op != ConditionalOperator::EQ && !IsRelaxation(c.penalty_formulation());
}

}  // namespace

void Model::ParallelGetPenalty() const {
    const std::vector<Constraint *> distinct = DistinctConstraints(constraints_);
    std::uint64_t work = 0;
    for (Constraint *c : distinct) {
        if (MayIssueVariable(*c)) c->GetWeightedPenalty();
        const std::uint64_t terms = c->conditional().left.size();
        work += terms * terms;
    }
    const std::size_t chunks =
        std::min<std::size_t>(std::max<std::size_t>(distinct.size(), 1),
                              detail::ChunksForWork(work, detail::PolyThreadLimit()));
    GlobalThreadPool.ParallelFor<std::size_t>(0, distinct.size(), chunks, [&distinct](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) distinct[i]->GetWeightedPenalty();
    });
}

Poly Model::CalcUnconstrainedObjectivePoly() const {
    // The builds' warnings wait for the whole reading: what their sinks run
    // may change or free the list, the constraints and their caches.
    return RunHoldingMessages([this] { return SumWithPenalties(); });
}

Poly Model::SumWithPenalties() const {
    ParallelGetPenalty();
    // The objective first, then one penalty per occurrence in the list.
    std::vector<const Poly *> addends;
    addends.reserve(constraints_.size() + 1);
    addends.push_back(objective_.get());
    std::uint64_t expected = objective_->size();
    for (const auto &c : constraints_) {
        const Poly &penalty = c->GetWeightedPenalty();
        addends.push_back(&penalty);
        expected += penalty.size();
    }
    PolyBuilder builder(GetAllocator(), expected);
    builder.Add(std::span<const Poly *const>(addends));
    return builder.Build();
}

}  // namespace libzel
