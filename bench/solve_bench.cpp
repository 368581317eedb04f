// parallel_solve's pool road: 100 jobs against a native client that waits a
// fixed latency per request, converted on the calling thread, started on the
// worker pool and taken in job order, as the scheduler does for the clients
// that never call Python. The wall time should follow
// latency x ceil(jobs / workers).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "libzel/conversion/convert_model.hpp"
#include "libzel/solve/parallel_jobs.hpp"
#include "libzel/solve/solve_one.hpp"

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
    const auto degrees = libzel::SolveSteps<bench::SleepingClient>::GetAcceptableDegrees(client);

    const std::size_t previous = libzel::GlobalThreadPool.worker_count();
    libzel::GlobalThreadPool.Resize(workers);
    for (auto _ : state) {
        const auto start = libzel::detail::SteadyClock::now();
        std::vector<std::future<libzel::SolveTuple<bench::SleepingClient>>> futures;
        futures.reserve(jobs);
        for (std::size_t i = 0; i < jobs; ++i) {
            auto [intermediate, mapping] = libzel::ConvertModel(model, degrees, {});
            futures.push_back(libzel::detail::SubmitPoolJob(
                libzel::GlobalThreadPool,
                [m = std::move(intermediate), map = std::move(mapping), &client]() mutable {
                    return libzel::detail::SolveOne(std::move(m), std::move(map), client, 1, false);
                }));
        }
        for (auto &future : futures) {
            auto result = libzel::detail::BuildSolveResult(future.get(), model, 2, start, true, true);
            benchmark::DoNotOptimize(result);
        }
    }
    libzel::GlobalThreadPool.Resize(previous);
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
