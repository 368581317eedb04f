// The D-Wave QPU client: the shared D-Wave record with the QPU sampler
// parameters, its hardware graph, one sampling call on `DWaveSampler`, and
// its steps on the solve road (embed, send the physical polynomial, read the
// physical samples back).
//
// Every step runs on the thread that called solve or parallel_solve, with the
// interpreter lock held.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "client/dwave/dwave_client_base.hpp"
#include "client/dwave/dwave_exports.hpp"
#include "libzel/client/dwave/dwave_sampler_parameters.hpp"
#include "libzel/graph/physical_graph.hpp"
#include "libzel/model/conversion_options.hpp"
#include "libzel/model/model.hpp"
#include "libzel/solve/solve_one.hpp"

namespace libzel {

class DWaveSamplerClient;

namespace dwave_client_detail {

template <>
struct DWaveClientTraits<0> {
    using Client = DWaveSamplerClient;
    using Parameters = DWaveSamplerClientParameters;
    static constexpr const char *class_name = "DWaveSamplerClient";
    static constexpr const char *sampler_class = "DWaveSampler";
    static constexpr const char *cloud_module = "dwave.cloud.client.qpu";
    static constexpr const char *problem_type = nullptr;
};

}  // namespace dwave_client_detail

// One sampling call: the sample set (energies with the constant added) and
// the time the call took.
struct DWaveSamplerClientResult {
    DWaveSamplerClientResult(nanobind::object sampleset, Milliseconds elapsed)
        : sampleset(std::move(sampleset)), elapsed(elapsed) {}
    DWaveSamplerClientResult(const DWaveSamplerClientResult &) = delete;
    DWaveSamplerClientResult &operator=(const DWaveSamplerClientResult &) = delete;

    // What Python sees as the Result's client_result.
    nanobind::object PythonObject() const { return sampleset; }

    nanobind::object sampleset;
    Milliseconds elapsed{0.0};
};

template <>
struct ClientResultOf<DWaveSamplerClient> {
    using type = DWaveSamplerClientResult;
};

class DWaveSamplerClient : public dwave_client_detail::DWaveSamplerClientBase<0> {
  public:
    DWaveSamplerClient() = default;
    DWaveSamplerClient(const DWaveSamplerClient &other) = default;
    DWaveSamplerClient(DWaveSamplerClient &&other) = default;

    // The solver's hardware graph: a known QPU graph, else the one stored for
    // the solver id, else read from the sampler's properties and stored.
    PhysicalGraphView GetGraph() const;

    // Checks (unless prechecked), exports and writes the request copy.
    void SolveDryRun(const Poly &poly, bool prechecked) const;
    // As the dry run, then samples; the energies get the constant added.
    std::shared_ptr<DWaveSamplerClientResult> Solve(const Poly &poly, bool prechecked) const;

    AcceptableDegrees GetAcceptableDegrees() const;
};

namespace detail {

// The set parameters as keyword arguments of `sample_qubo`/`sample_ising`.
nanobind::dict ParametersToKwargs(const DWaveSamplerClientParameters &parameters);

// info["timing"]["qpu_access_time"] in milliseconds.
Milliseconds GetQpuAccessTime(const DWaveSamplerClientResult &result);

}  // namespace detail

template <>
struct SolveSteps<DWaveSamplerClient> {
    static constexpr bool calls_python = true;
    static constexpr bool embeds = true;

    static AcceptableDegrees GetAcceptableDegrees(const DWaveSamplerClient &client) {
        return client.GetAcceptableDegrees();
    }
    static PhysicalGraphView GetGraph(const DWaveSamplerClient &client) {
        return client.GetGraph();
    }
    static void DryRunEmbedded(const DWaveSamplerClient &client, const Poly &embedded) {
        client.SolveDryRun(embedded, true);
    }
    static std::shared_ptr<DWaveSamplerClientResult> SendEmbedded(const DWaveSamplerClient &client,
                                                                  const Poly &embedded, Milliseconds &response,
                                                                  Milliseconds &execution) {
        auto result = client.Solve(embedded, true);
        response = result->elapsed;
        execution = detail::GetQpuAccessTime(*result);
        return result;
    }
    static void Decode(DWaveSamplerClientResult &result, std::uint32_t n, std::vector<std::vector<double>> &answers,
                       std::vector<Milliseconds> &times) {
        answers = detail::ReadSamples(result.sampleset, n);
        times.assign(answers.size(), detail::GetQpuAccessTime(result));
    }
};

}  // namespace libzel

template <>
struct fmt::formatter<libzel::DWaveSamplerClient>
    : libzel::dwave_client_detail::ClientFormatter<libzel::DWaveSamplerClient> {};
template <>
struct fmt::formatter<libzel::DWaveSamplerClientParameters>
    : libzel::dwave_client_detail::ParametersFormatter<libzel::DWaveSamplerClientParameters> {};
