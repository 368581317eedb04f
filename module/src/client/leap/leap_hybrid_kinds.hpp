// The two Leap hybrid clients as client kinds of the solve road. The BQM
// client solves the intermediate model's unconstrained objective as one
// polynomial; the CQM client takes the objective and the constraints as they
// are. Both answer with a sample set labelled by intermediate ids, and every
// sample of an attempt carries that attempt's run time.
//
// Every step runs on the thread that called solve or parallel_solve, with the
// interpreter lock held.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "client/dwave/dwave_client_kind.hpp"
#include "client/dwave/dwave_exports.hpp"
#include "client/leap/leap_hybrid_clients.hpp"
#include "libzel/client/leap/leap_hybrid_checks.hpp"
#include "libzel/solve/solve_one.hpp"
#include "solve/client_kind.hpp"

namespace libzel {

template <>
struct ClientResultOf<LeapHybridSamplerClient> {
    using type = LeapHybridSamplerClientResult;
};
template <>
struct ClientResultOf<LeapHybridCQMSamplerClient> {
    using type = LeapHybridCQMSamplerClientResult;
};

namespace detail {

// The response time of the call and the run time that the sample set reports.
template <typename Result>
std::shared_ptr<Result> KeepSampling(Result &&sampled, Milliseconds &response, Milliseconds &execution) {
    auto result = std::make_shared<Result>(std::move(sampled));
    response = result->response_time;
    execution = GetHybridRunTime(result->sampleset);
    return result;
}

inline void DecodeSampling(const LeapHybridSampling &result, std::uint32_t n,
                           std::vector<std::vector<double>> &answers, std::vector<Milliseconds> &times) {
    answers = ReadSamples(result.sampleset, n);
    times.assign(answers.size(), GetHybridRunTime(result.sampleset));
}

}  // namespace detail

template <>
struct SolveSteps<LeapHybridSamplerClient> {
    static constexpr bool calls_python = true;
    static constexpr bool unconstrained = true;

    static AcceptableDegrees GetAcceptableDegrees(const LeapHybridSamplerClient &) {
        return detail::GetHybridAcceptableDegrees();
    }
    static void DryRunUnconstrained(const LeapHybridSamplerClient &client, const Poly &poly) {
        client.SolveDryRun(poly, true);
    }
    static std::shared_ptr<LeapHybridSamplerClientResult> SendUnconstrained(const LeapHybridSamplerClient &client,
                                                                            const Poly &poly,
                                                                            Milliseconds &response,
                                                                            Milliseconds &execution) {
        return detail::KeepSampling(client.Solve(poly, true), response, execution);
    }
    static void Decode(LeapHybridSamplerClientResult &result, std::uint32_t n,
                       std::vector<std::vector<double>> &answers, std::vector<Milliseconds> &times) {
        detail::DecodeSampling(result, n, answers, times);
    }
};

template <>
struct SolveSteps<LeapHybridCQMSamplerClient> {
    static constexpr bool calls_python = true;

    static AcceptableDegrees GetAcceptableDegrees(const LeapHybridCQMSamplerClient &) {
        return detail::GetConstrainedModelAcceptableDegrees();
    }
    static void DryRun(const LeapHybridCQMSamplerClient &client, const Model &intermediate) {
        client.SolveDryRun(*intermediate.objective(), intermediate.constraints(), true);
    }
    static std::shared_ptr<LeapHybridCQMSamplerClientResult> Send(const LeapHybridCQMSamplerClient &client,
                                                                  const Model &intermediate, Milliseconds &response,
                                                                  Milliseconds &execution) {
        return detail::KeepSampling(client.Solve(*intermediate.objective(), intermediate.constraints(), true),
                                    response, execution);
    }
    static void Decode(LeapHybridCQMSamplerClientResult &result, std::uint32_t n,
                       std::vector<std::vector<double>> &answers, std::vector<Milliseconds> &times) {
        detail::DecodeSampling(result, n, answers, times);
    }
};

}  // namespace libzel

namespace vantrel::detail {

template <>
struct ClientKind<libzel::LeapHybridSamplerClient> : DWaveClientKind<libzel::LeapHybridSamplerClient> {
    static constexpr const char *python_name = "LeapHybridSamplerClient";
};
template <>
struct ClientKind<libzel::LeapHybridCQMSamplerClient> : DWaveClientKind<libzel::LeapHybridCQMSamplerClient> {
    static constexpr const char *python_name = "LeapHybridCQMSamplerClient";
};

}  // namespace vantrel::detail
