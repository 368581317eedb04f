// parallel_solve's pool road: SolveInParallel with 100 jobs against a native
// client that waits a fixed latency per request (converted on the calling
// thread, started on the worker pool, taken in job order, as for every
// client that never calls Python), the pool sized by `concurrency`. The wall
// time should follow latency x ceil(jobs / workers).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include "bench_support.hpp"
#include "libzel/solve/solve_in_parallel.hpp"

namespace bench {

struct SleepingClient {
    std::chrono::milliseconds latency;
};

struct SleepingResult {};

}  // namespace bench

template <>
struct libzel::ClientResultOf<bench::SleepingClient> {
    using type = bench::SleepingResult;
};

template <>
struct libzel::SolveSteps<bench::SleepingClient> {
    static constexpr bool calls_python = false;

    static AcceptableDegrees GetAcceptableDegrees(const bench::SleepingClient &) {
        AcceptableDegrees degrees{};
        degrees.objective[0] = Degree::Quadratic;
        return degrees;
    }
    static void DryRun(const bench::SleepingClient &, const Model &) {}
    static std::shared_ptr<bench::SleepingResult> Send(const bench::SleepingClient &client, const Model &,
                                                       Milliseconds &response, Milliseconds &) {
        std::this_thread::sleep_for(client.latency);
        response = client.latency;
        return std::make_shared<bench::SleepingResult>();
    }
    static void Decode(bench::SleepingResult &, std::uint32_t n, std::vector<std::vector<double>> &answers,
                       std::vector<Milliseconds> &times) {
        answers.emplace_back(n, 0.0);
        times.emplace_back(0.0);
    }
};

namespace {

void BM_PoolFanOut(benchmark::State &state) {
    const auto jobs = static_cast<std::size_t>(state.range(0));
    const auto workers = static_cast<std::size_t>(state.range(1));
    const bench::SleepingClient client{std::chrono::milliseconds(10)};
    auto allocator = bench::Variables(libzel::VariableType::Binary, "x", 2);
    const libzel::Model model(bench::FromTerms(allocator, {{libzel::Symbols({0u, 1u}), 1.0}}), libzel::ConstraintList{});
    const std::vector<const libzel::Model *> models(jobs, &model);
    const std::vector<std::variant<bench::SleepingClient>> clients(jobs, client);
    const std::vector<libzel::ParallelJobOptions> options(jobs);

    for (auto _ : state) {
        auto results = libzel::SolveInParallel(models, clients, options, static_cast<std::int32_t>(workers));
        benchmark::DoNotOptimize(results);
    }
    state.counters["expected_ms"] = 10.0 * std::ceil(static_cast<double>(jobs) / static_cast<double>(workers));
}
BENCHMARK(BM_PoolFanOut)
    ->Args({100, 1})
    ->Args({100, 10})
    ->Args({100, 32})
    ->Args({100, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
