// minorminer's find_embedding wants <memory> first and defines non-inline
// functions: it is included here and nowhere else.
#include <memory>
#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>

#include "find_embedding/find_embedding.hpp"
#include "libzel/process/job_stop.hpp"
#include "libzel/process/log.hpp"
#include "minor_search.hpp"

namespace libzel::detail {
namespace {

// Routes minorminer's messages into the log and answers its time and stop
// checks from the attempt's own deadline and stop.
class CppInteractions : public find_embedding::LocalInteraction {
  public:
    explicit CppInteractions(const MinorSearchStop &stop) : stop_(stop) {}
    ~CppInteractions() override = default;

    bool Reached() const noexcept {
        return stop_.cancelled.load(std::memory_order_relaxed) || std::chrono::steady_clock::now() >= stop_.deadline;
    }

    // Set while the distances for a chain that is being placed are computed.
    mutable std::atomic<bool> placing{false};

  private:
    void displayOutputImpl(int, const std::string &message) const override { Log(LogLevel::info, message); }
    void displayErrorImpl(int, const std::string &message) const override { Log(LogLevel::error, message); }
    // The attempt's deadline is earlier than the stop time that the search
    // counts from its own start.
    bool timedOutImpl(const find_embedding::clock::time_point) const override {
        return std::chrono::steady_clock::now() >= stop_.deadline;
    }
    // Asked on the thread that runs the search: on a pool worker, the stop of
    // the parallel job it runs for counts too.
    bool cancelledImpl() const override {
        return stop_.cancelled.load(std::memory_order_relaxed) || JobStopRequested();
    }

    const MinorSearchStop &stop_;
};

// Every qubit open to every variable, as minorminer's own universe handler;
// but once the attempt is over while distances for a chain are computed, each
// further search from a neighbour's chain is cut short by marking every qubit
// visited. The pathfinder below then throws before the distances are used.
class StoppableDomain : public find_embedding::domain_handler_universe {
  public:
    StoppableDomain(find_embedding::optional_parameters &p, int n_v, int n_f, int n_q, int n_r)
            : domain_handler_universe(p, n_v, n_f, n_q, n_r),
              interactions_(static_cast<const CppInteractions &>(*p.localInteractionPtr)) {}

    void prepare_visited(std::vector<int> &visited, int, int) const {
        const bool over = interactions_.placing.load(std::memory_order_relaxed) && interactions_.Reached();
        std::fill(visited.begin(), visited.end(), over ? 1 : 0);
    }

  private:
    const CppInteractions &interactions_;
};

// minorminer looks at its time limit and stop only between two passes over
// all variables; over a large target graph one pass takes seconds per
// variable count. This one also looks while each chain is placed as long as
// no embedding has been found, and ends such a search as a pass that ran out
// of time does: with nothing found. Once an embedding is found, its own checks
// apply unchanged, so a found embedding is kept.
template <typename Pathfinder>
class StoppablePathfinder final : public Pathfinder {
  public:
    using Pathfinder::Pathfinder;
    using typename Pathfinder::embedding_t;

    void prepare_root_distances(const embedding_t &emb, const int u) override {
        if (this->ep.embedded) return Pathfinder::prepare_root_distances(emb, u);
        const auto &interactions = static_cast<const CppInteractions &>(*this->params.localInteractionPtr);
        interactions.cancelled(this->stoptime);
        interactions.placing.store(true, std::memory_order_relaxed);
        Pathfinder::prepare_root_distances(emb, u);
        interactions.placing.store(false, std::memory_order_relaxed);
        // Distances cut short (StoppableDomain) are never used.
        interactions.cancelled(this->stoptime);
    }
};

// The dispatch of find_embedding for the options set here (no fixed or
// restricted chains, no output), with the stoppable pathfinders.
using Problem = find_embedding::embedding_problem<find_embedding::fixed_handler_none, StoppableDomain,
                                                  find_embedding::output_handler<false>>;

std::unique_ptr<find_embedding::pathfinder_public_interface> MakePathfinder(find_embedding::parameter_processor &pp) {
    const int vars = static_cast<int>(pp.num_vars - pp.num_fixed);
    const int fixed = static_cast<int>(pp.num_fixed);
    const int qubits = static_cast<int>(pp.problem_qubits - pp.problem_reserved);
    const int reserved = static_cast<int>(pp.problem_reserved);
    if (pp.params.threads > 1) {
        return std::make_unique<StoppablePathfinder<find_embedding::pathfinder_parallel<Problem>>>(
            pp.params, vars, fixed, qubits, reserved, pp.var_nbrs, pp.qubit_nbrs);
    }
    return std::make_unique<StoppablePathfinder<find_embedding::pathfinder_serial<Problem>>>(
        pp.params, vars, fixed, qubits, reserved, pp.var_nbrs, pp.qubit_nbrs);
}

// find_embedding's steps, with the deadline and stop looked at between the
// set-up steps, each of which walks the whole target graph.
std::vector<std::vector<int>> Search(graph::input_graph &source_graph, graph::input_graph &target_graph,
                                     find_embedding::optional_parameters &options) {
    const find_embedding::LocalInteraction &interaction = *options.localInteractionPtr;
    interaction.cancelled(find_embedding::clock::time_point{});
    find_embedding::parameter_processor pp(source_graph, target_graph, options);
    interaction.cancelled(find_embedding::clock::time_point{});
    const auto pathfinder = MakePathfinder(pp);
    interaction.cancelled(find_embedding::clock::time_point{});
    if (!pathfinder->heuristicEmbedding()) return {};
    std::vector<std::vector<int>> chains(source_graph.num_nodes());
    for (std::size_t u = 0; u < chains.size(); ++u) {
        pp.qub_components.from_component(0, pathfinder->get_chain(pp.screw_vars[u]), chains[u]);
    }
    return chains;
}

}  // namespace

std::vector<std::vector<int>> RunMinorSearch(const std::vector<std::pair<std::uint32_t, std::uint32_t>> &source,
                                             const std::pair<std::uint32_t, std::uint32_t> *target,
                                             std::size_t target_count, const MinorSearchStop &stop, int threads) {
    graph::input_graph source_graph;
    for (const auto &[a, b] : source) source_graph.push_back(static_cast<int>(a), static_cast<int>(b));
    graph::input_graph target_graph;
    for (std::size_t k = 0; k < target_count; ++k) {
        target_graph.push_back(static_cast<int>(target[k].first), static_cast<int>(target[k].second));
    }
    find_embedding::optional_parameters options;
    options.localInteractionPtr = std::make_shared<CppInteractions>(stop);
    options.timeout = std::chrono::duration<double>(stop.deadline - std::chrono::steady_clock::now()).count();
    options.threads = threads;
    std::string refused;
    try {
        return Search(source_graph, target_graph, options);
    } catch (const find_embedding::TimeoutException &) {
        return {};  // out of time before an embedding was found, as a pass ends
    } catch (const find_embedding::ProblemCancelledException &) {
        return {};  // the caller ends the call
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::system_error &) {
        throw;  // no thread for the search: the caller tries with one
    } catch (const std::exception &error) {
        // A search that cannot start (a source too large for the target)
        // found nothing; its own wording stays in the log.
        refused = error.what();
    }
    // Logged once the handler is left: the line may be handed to host code.
    Log(LogLevel::info, std::move(refused));
    return {};
}

}  // namespace libzel::detail
