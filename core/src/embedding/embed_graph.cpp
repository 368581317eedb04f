// The chain search: the minor and clique attempts, alone, one after the
// other or side by side, and the choice between them.
#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "libzel/embedding/embed.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/caught.hpp"
#include "libzel/process/job_stop.hpp"
#include "libzel/process/keyboard_interrupt.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/thread_pool.hpp"
#include "libzel/process/thread_start.hpp"
#include "minor_search.hpp"

namespace libzel {
namespace detail {

constinit CliqueBridge DWaveCliqueEmbedding = nullptr;

namespace {

// A search that found nothing; only these make Default and Parallel fall back.
struct CliqueEmbeddingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct MinorEmbeddingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr const char *kBothFailed =
    "both clique and minor embeddings failed: the problem size may be too large to embed in the target graph";

// The minor search reads only the source edges and the graph's edges.
Chains MinorAttempt(const std::vector<GraphEdge> &source, std::span<const GraphEdge> target, std::uint32_t num_nodes,
                    std::chrono::duration<double> timeout) {
    auto found = MinorEmbedding(source, target, timeout);
    if (found.empty()) {
        throw MinorEmbeddingError(
            "minor embedding failed: the problem size may be too large to embed in the target graph");
    }
    Chains chains;
    chains.reserve(std::max<std::size_t>(found.size(), num_nodes));
    for (const auto &chain : found) chains.emplace_back(chain.begin(), chain.end());
    chains.resize(num_nodes);
    return chains;
}

Chains CliqueAttempt(PhysicalGraphView graph, std::uint32_t n) {
    Chains chains;
    switch (graph.type) {
        case PhysicalGraphType::Kings:
            chains = KingsCliqueEmbedding(n, graph);
            break;
        case PhysicalGraphType::Chimera:
        case PhysicalGraphType::Pegasus:
        case PhysicalGraphType::Zephyr:
            if (!DWaveCliqueEmbedding) throw std::runtime_error("not supported graph type for embedding");
            chains = DWaveCliqueEmbedding(n, graph);
            break;
        default:
            throw std::runtime_error("not supported graph type for embedding");
    }
    if (chains.empty()) {
        throw CliqueEmbeddingError(
            "clique embedding failed: the problem size may be too large to embed in the target graph");
    }
    return chains;
}

std::size_t TotalLength(const Chains &chains) {
    return std::accumulate(chains.begin(), chains.end(), std::size_t{0},
                           [](std::size_t sum, const auto &chain) { return sum + chain.size(); });
}

template <typename Error, typename Attempt>
std::optional<Chains> UnlessNotFound(Attempt &&attempt) {
    try {
        return attempt();
    } catch (const Error &) {
        return std::nullopt;
    }
}

struct PendingMinor {
    std::future<Chains> future;
    ThreadPool::Ticket ticket;
};

// The minor attempt as a pool task. The task owns copies of everything it
// reads, so a caller that leaves early (a failed clique attempt) never leaves
// it reading freed data, wherever the graph's edges live.
PendingMinor SubmitMinorAttempt(const std::vector<GraphEdge> &source, PhysicalGraphView graph,
                                       std::uint32_t num_nodes, std::chrono::duration<double> timeout) {
    struct Job {
        std::vector<GraphEdge> source;
        std::vector<GraphEdge> target;
        std::uint32_t num_nodes;
        std::chrono::duration<double> timeout;
        std::promise<Chains> promise;
    };
    auto job = std::make_shared<Job>(
        Job{source, std::vector<GraphEdge>(graph.edges.begin(), graph.edges.end()), num_nodes, timeout, {}});
    auto future = job->promise.get_future();
    std::vector<ThreadPool::Task> tasks;
    tasks.emplace_back([job] {
        try {
            job->promise.set_value(MinorAttempt(job->source, job->target, job->num_nodes, job->timeout));
        } catch (...) {
            job->promise.set_exception(std::current_exception());
        }
    });
    const ThreadPool::Ticket ticket = GlobalThreadPool.SubmitTasks(tasks);
    return {std::move(future), ticket};
}

// The minor attempt's chains: run here when no worker has taken it yet (the
// pool may be busy with long jobs), else waited for in slices without the
// host lock, Ctrl+C ending the wait.
Chains TakeMinor(PendingMinor &pending) {
    if (ThreadPool::Task task = GlobalThreadPool.TakeBack(pending.ticket)) task();
    for (;;) {
        {
            BlockingWait wait;
            if (pending.future.wait_for(kWaitSlice) == std::future_status::ready) break;
        }
        CheckHostSignals();
    }
    return pending.future.get();
}

Chains Choose(std::optional<Chains> clique, std::optional<Chains> minor) {
    if (clique && minor) return TotalLength(*clique) < TotalLength(*minor) ? std::move(*clique) : std::move(*minor);
    if (clique) return std::move(*clique);
    if (minor) return std::move(*minor);
    throw std::runtime_error(kBothFailed);
}

Chains EmbedInParallel(const std::vector<GraphEdge> &source, std::uint32_t num_nodes, PhysicalGraphView graph,
                       std::chrono::duration<double> timeout) {
    auto minor_attempt = [&] { return MinorAttempt(source, graph.edges, num_nodes, timeout); };
    auto clique_attempt = [&] { return CliqueAttempt(graph, num_nodes); };
    // A pool worker waiting on a task of its own pool may wait forever: there
    // both attempts run here, one after the other.
    if (GlobalThreadPool.IsWorkerThread() || GlobalThreadPool.worker_count() == 0) {
        auto clique = UnlessNotFound<CliqueEmbeddingError>(clique_attempt);
        auto minor = UnlessNotFound<MinorEmbeddingError>(minor_attempt);
        return Choose(std::move(clique), std::move(minor));
    }
    auto pending = SubmitMinorAttempt(source, graph, num_nodes, timeout);
    auto clique = UnlessNotFound<CliqueEmbeddingError>(clique_attempt);
    auto minor = UnlessNotFound<MinorEmbeddingError>([&] { return TakeMinor(pending); });
    return Choose(std::move(clique), std::move(minor));
}

}  // namespace

Chains EmbedGraph(const std::vector<GraphEdge> &source, std::uint32_t num_nodes, PhysicalGraphView graph,
                  EmbeddingMethod method, std::chrono::duration<double> timeout) {
    switch (method) {
        case EmbeddingMethod::Minor:
            return MinorAttempt(source, graph.edges, num_nodes, timeout);
        case EmbeddingMethod::Clique:
            return CliqueAttempt(graph, num_nodes);
        case EmbeddingMethod::Parallel:
            return EmbedInParallel(source, num_nodes, graph, timeout);
        default:
            break;
    }
    try {
        return CliqueAttempt(graph, num_nodes);
    } catch (const CliqueEmbeddingError &) {
    }
    try {
        return MinorAttempt(source, graph.edges, num_nodes, timeout);
    } catch (const MinorEmbeddingError &) {
        throw std::runtime_error(kBothFailed);
    }
}

Chains KingsCliqueEmbedding(std::uint32_t n, PhysicalGraphView graph) {
    const std::uint64_t rows = graph.shape.size() > 0 ? graph.shape[0] : 0;
    const std::uint64_t width = graph.shape.size() > 1 ? graph.shape[1] : 0;
    if (n == 0) return {};
    if (n == 1) return rows == 0 ? Chains{} : Chains{{0}};
    if (n == 2) return rows < 2 ? Chains{} : Chains{{0}, {1}};
    if (n - 1 > rows || n - 1 > width) return {};
    Chains chains(n);
    for (std::uint32_t c = 0; c + 1 < n; ++c) chains[0].push_back(c);
    const std::int64_t last_column = n - 2;
    for (std::uint32_t k = 1; k < n; ++k) {
        std::int64_t column = k - 1;
        std::int64_t step = (k % 2 == 1) ? 1 : -1;
        auto &chain = chains[k];
        chain.reserve(n - 2);
        for (std::uint64_t r = 1; r + 1 < n; ++r) {
            chain.push_back(static_cast<std::uint32_t>(r * width + column));
            if (column + step >= 0 && column + step <= last_column) {
                column += step;
            } else {
                step = -step;
            }
        }
    }
    return chains;
}

}  // namespace detail

namespace {

// The source edges over the ids that occur, numbered 0 .. k-1 in id order;
// `ids[k]` is the original id of node k.
struct DenseSource {
    std::vector<GraphEdge> edges;
    std::vector<GraphNode> ids;
};

DenseSource NumberOccurringIds(const std::vector<GraphEdge> &source) {
    DenseSource dense;
    dense.ids.reserve(2 * source.size());
    for (const auto &[a, b] : source) {
        dense.ids.push_back(a);
        dense.ids.push_back(b);
    }
    std::sort(dense.ids.begin(), dense.ids.end());
    dense.ids.erase(std::unique(dense.ids.begin(), dense.ids.end()), dense.ids.end());
    auto number = [&](GraphNode id) {
        return static_cast<GraphNode>(std::lower_bound(dense.ids.begin(), dense.ids.end(), id) - dense.ids.begin());
    };
    dense.edges.reserve(source.size());
    for (const auto &[a, b] : source) dense.edges.emplace_back(number(a), number(b));
    return dense;
}

// minorminer's graph holds every id up to the largest.
std::size_t TargetNodeBound(std::span<const GraphEdge> target) {
    std::size_t bound = 0;
    for (const auto &[a, b] : target) bound = std::max<std::size_t>({bound, std::size_t{a} + 1, std::size_t{b} + 1});
    return bound;
}

// A search on more than one thread starts threads of minorminer's own: they
// are started from a thread of the library, whose blocked host signals they
// keep (thread_start.hpp). Where the system starts no further thread, the
// search goes on with one, for the time left.
std::vector<std::vector<int>> SearchWithThreadsLeft(const std::vector<GraphEdge> &source,
                                                    std::span<const GraphEdge> target,
                                                    const detail::MinorSearchStop &stop, int threads) {
    if (threads > 1 && BlocksHostSignals()) {
        try {
            return detail::RunMinorSearch(source, target.data(), target.size(), stop, threads);
        } catch (const std::system_error &) {
        }
    }
    return detail::RunMinorSearch(source, target.data(), target.size(), stop, 1);
}

// The search on a thread of the library, which the caller waits for in
// slices without the host lock; it reads a copy of the target. When a signal
// handler raises (Ctrl+C) or the caller's parallel job is stopped, the search
// stops at its next chain and the interruption leaves once it has ended.
std::vector<std::vector<int>> SearchOnOwnThread(const std::vector<GraphEdge> &source,
                                                std::span<const GraphEdge> target, detail::MinorSearchStop &stop,
                                                int threads) {
    const std::vector<GraphEdge> target_edges(target.begin(), target.end());
    std::vector<std::vector<int>> found;
    std::exception_ptr failure;
    std::promise<void> ended;
    std::future<void> ended_future = ended.get_future();
    std::thread search = StartThread([&, owner = CurrentMessageOwner()] {
        {
            const MessageOwnerScope scope(owner);
            try {
                found = SearchWithThreadsLeft(source, target_edges, stop, threads);
            } catch (...) {
                failure = CaughtException();
            }
        }
        ended.set_value();
    });
    std::exception_ptr interruption;
    for (;;) {
        {
            BlockingWait wait;
            if (ended_future.wait_for(kWaitSlice) == std::future_status::ready) break;
        }
        if (detail::JobStopRequested()) {
            interruption = std::make_exception_ptr(KeyboardInterrupt("KeyboardInterrupt"));
            break;
        }
        try {
            CheckHostSignals();
        } catch (...) {
            interruption = CaughtException();
            break;
        }
    }
    if (interruption) {
        stop.cancelled.store(true, std::memory_order_relaxed);
        // The other jobs of a parallel call need not wait for the search.
        detail::StopJobsOfEnclosingCalls();
    }
    {
        BlockingWait wait;
        search.join();
    }
    if (interruption) std::rethrow_exception(interruption);
    if (failure) std::rethrow_exception(failure);
    return found;
}

// On a host thread the search runs on a thread of its own, so that the host
// lock is let go of and Ctrl+C stops it; a thread of the library (a pool
// worker) runs it itself, its job's stop looked at by the search. Either way
// an interruption during the search ends the call as one, never as a search
// that found nothing.
std::vector<std::vector<int>> SearchMinor(const std::vector<GraphEdge> &source, std::span<const GraphEdge> target,
                                          std::chrono::steady_clock::time_point deadline, int threads) {
    detail::MinorSearchStop stop{deadline};
    std::vector<std::vector<int>> found;
    bool searched = false;
    if (!BlocksHostSignals()) {
        try {
            found = SearchOnOwnThread(source, target, stop, threads);
            searched = true;
        } catch (const std::system_error &) {
            // No thread to be had: the search runs here, with one.
        }
        if (!searched) found = detail::RunMinorSearch(source, target.data(), target.size(), stop, 1);
    } else {
        found = SearchWithThreadsLeft(source, target, stop, threads);
    }
    if (detail::JobStopRequested()) throw KeyboardInterrupt("KeyboardInterrupt");
    // A signal in the slice in which the search ended is still this call's.
    CheckHostSignals();
    return found;
}

// The attempt's deadline; a limit of more than about 31 years waits forever.
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::duration<double> timeout) {
    constexpr double kLongestSeconds = 1e9;
    const auto now = std::chrono::steady_clock::now();
    if (!(timeout.count() < kLongestSeconds)) return now + std::chrono::seconds(static_cast<long long>(kLongestSeconds));
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
}

}  // namespace

std::vector<std::vector<int>> MinorEmbedding(const std::vector<GraphEdge> &source, std::span<const GraphEdge> target,
                                             std::chrono::duration<double> timeout) {
    if (!(timeout.count() > 0)) throw std::invalid_argument("timeout must be positive");
    // The limit covers the whole attempt, the set-up over the target included.
    const auto deadline = DeadlineAfter(timeout);
    if (source.empty()) return {};
    // minorminer makes a node of every id below the largest: a few variables
    // with high ids would cost time and memory in proportion to the ids. It
    // searches over the occurring ids only, and not at all when they
    // outnumber the target's nodes.
    const DenseSource dense = NumberOccurringIds(source);
    if (dense.ids.size() > TargetNodeBound(target)) return {};
    std::size_t threads = std::min<std::size_t>({NumThreads, GlobalThreadPool.worker_count(), 8});
    auto found = SearchMinor(dense.edges, target, deadline, static_cast<int>(std::max<std::size_t>(threads, 1)));
    if (found.empty()) return {};
    std::vector<std::vector<int>> chains(std::size_t{dense.ids.back()} + 1);
    for (std::size_t k = 0; k < found.size() && k < dense.ids.size(); ++k) chains[dense.ids[k]] = std::move(found[k]);
    return chains;
}

}  // namespace libzel
