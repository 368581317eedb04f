// What one solve call hands back for a client kind: the solutions of every
// solve with the feasibility filter, the sort and the cached best; the model
// conversion; the embedding when the client embeds; the client's raw result
// of each solve; and the timings.
//
// Invariants of a built Result:
// 1. One client result and one entry in each per-solve timing vector per
//    solve (per-solve solution list); checked on construction.
// 2. Every companion list (the conversion values, the embedding's values and
//    chain break fractions) has, per solve, one element per solution.
// 3. Every companion list shows the active index of the solutions: element k
//    belongs to solution k. Whatever changes that index re-syncs them.
// After construction only the indices, the flags and the cached best change;
// solutions, records and client results are shared by copies and splits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "libzel/result/graph_conversion.hpp"
#include "libzel/result/model_conversion.hpp"
#include "libzel/result/solution_list.hpp"
#include "libzel/result/timing.hpp"

namespace libzel {

// The raw result record of a client kind: `using type = ...;` in a
// specialisation beside the client.
template <typename Client>
struct ClientResultOf;

template <typename Client>
class Result {
  public:
    using ClientResult = typename ClientResultOf<Client>::type;
    using ClientResults = std::vector<std::shared_ptr<ClientResult>>;

    Result() = default;
    // Throws std::runtime_error when the parts disagree on the number of
    // solves (messages below) or a companion list on a solve's size.
    Result(SolutionListView::Lists &&solutions, ModelConversion &&intermediate,
           std::optional<GraphConversion> &&embedding, ClientResults &&client_results, Timing &&timing, bool filter,
           bool sort)
        : solutions_(std::move(solutions), filter, sort),
          intermediate_(std::move(intermediate)),
          embedding_(std::move(embedding)),
          client_results_(std::move(client_results)),
          timing_(std::move(timing)) {
        ResyncLists();
        std::size_t solves = solutions_.lists().size();
        if (client_results_.size() != solves) throw std::runtime_error("solutions and client_result size mismatch");
        if (timing_.response_times.size() != solves || timing_.execution_times.size() != solves ||
            timing_.total_times.size() != solves) {
            throw std::runtime_error("solutions and timing size mismatch");
        }
    }

    const SolutionListView &solutions() const noexcept { return solutions_; }
    const ModelConversion &intermediate() const noexcept { return intermediate_; }
    const std::optional<GraphConversion> &embedding() const noexcept { return embedding_; }
    const ClientResults &client_results() const noexcept { return client_results_; }
    const Timing &timing() const noexcept { return timing_; }
    std::uint64_t num_solves() const noexcept { return solutions_.lists().size(); }

    const Solution &Best() { return solutions_.view().at(solutions_.Best()); }

    void FilterSolution(bool filter) {
        solutions_.FilterSolution(filter);
        ResyncLists();
    }

    // Sorts once; later calls only re-sync.
    void Sort() {
        if (!solutions_.sorted()) solutions_.Sort();
        ResyncLists();
    }

    void ResyncLists() {
        intermediate_.values_list().SyncIndex(solutions_);
        if (embedding_) {
            embedding_->values_list().SyncIndex(solutions_);
            embedding_->chain_break_fractions().SyncIndex(solutions_);
        }
    }

    // The result of solve k alone, sharing the source's solutions and records.
    // Throws std::out_of_range "Index out of range" past the last solve.
    Result SplitSolve(std::uint64_t k) const {
        if (k >= solutions_.lists().size()) throw std::out_of_range("Index out of range");
        Result split;
        split.timing_ = timing_.SplitSolve(k);
        split.client_results_ = {client_results_[k]};
        if (embedding_) split.embedding_.emplace(embedding_->SplitSolve(k));
        split.intermediate_ = intermediate_.SplitSolve(k);
        split.solutions_ = solutions_.SplitSolve(k);
        split.ResyncLists();
        return split;
    }

  private:
    SolutionListView solutions_;
    ModelConversion intermediate_;
    std::optional<GraphConversion> embedding_;
    ClientResults client_results_;
    Timing timing_;
};

// Sums in solve order, from zero.
inline Milliseconds SumTimes(const std::vector<Milliseconds> &times) {
    Milliseconds total{0.0};
    for (auto t : times) total += t;
    return total;
}

}  // namespace libzel
