// The two Leap hybrid clients: LeapHybridSamplerClient sends a binary
// quadratic polynomial (QUBO or Ising form) to D-Wave's hybrid BQM sampler,
// LeapHybridCQMSamplerClient a constrained quadratic model to the hybrid CQM
// sampler. Both are the shared D-Wave record with their own parameters and
// sampler class; each solve hands back the sample set with the time that the
// sampling call took.
//
// Everything here calls Python: the caller holds the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include "client/dwave/dwave_client_base.hpp"
#include "libzel/client/leap/leap_hybrid_parameters.hpp"
#include "libzel/constraint/constraint_list.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/result/solution.hpp"

namespace libzel {

// One sampling: the sample set (energies with the constant added) and the
// wall time of the sampling call.
struct LeapHybridSampling {
    LeapHybridSampling() = default;
    LeapHybridSampling(LeapHybridSampling &&) = default;
    LeapHybridSampling &operator=(LeapHybridSampling &&) = default;

    nanobind::object sampleset;
    Milliseconds response_time{0.0};

    // What Python sees as the solve's client result.
    nanobind::object PythonObject() const { return sampleset; }
};
struct LeapHybridSamplerClientResult : LeapHybridSampling {};
struct LeapHybridCQMSamplerClientResult : LeapHybridSampling {};

class LeapHybridSamplerClient;
class LeapHybridCQMSamplerClient;

namespace dwave_client_detail {

template <>
struct DWaveClientTraits<1> {
    using Client = LeapHybridSamplerClient;
    using Parameters = LeapHybridSamplerClientParameters;
    static constexpr const char *class_name = "LeapHybridSamplerClient";
    static constexpr const char *sampler_class = "LeapHybridSampler";
    static constexpr const char *cloud_module = "dwave.cloud.client.hybrid";
    static constexpr const char *problem_type = "bqm";
};

template <>
struct DWaveClientTraits<2> {
    using Client = LeapHybridCQMSamplerClient;
    using Parameters = LeapHybridCQMSamplerClientParameters;
    static constexpr const char *class_name = "LeapHybridCQMSamplerClient";
    static constexpr const char *sampler_class = "LeapHybridCQMSampler";
    static constexpr const char *cloud_module = "dwave.cloud.client.hybrid";
    static constexpr const char *problem_type = "cqm";
};

}  // namespace dwave_client_detail

class LeapHybridSamplerClient : public dwave_client_detail::DWaveSamplerClientBase<1> {
  public:
    // `prechecked` skips the checks the solve driver has made.
    void SolveDryRun(const Poly &poly, bool prechecked) const;
    LeapHybridSamplerClientResult Solve(const Poly &poly, bool prechecked) const;
};

class LeapHybridCQMSamplerClient : public dwave_client_detail::DWaveSamplerClientBase<2> {
  public:
    void SolveDryRun(const Poly &objective, const ConstraintList &constraints, bool prechecked) const;
    LeapHybridCQMSamplerClientResult Solve(const Poly &objective, const ConstraintList &constraints,
                                           bool prechecked) const;
    // An objective alone, always checked.
    void SolveObjectiveDryRun(const Poly &objective) const;
    LeapHybridCQMSamplerClientResult SolveObjective(const Poly &objective) const;
};

namespace detail {

// info["run_time"] of a hybrid sample set (microseconds) in milliseconds.
Milliseconds GetHybridRunTime(nanobind::handle sampleset);

}  // namespace detail
}  // namespace libzel

template <>
struct fmt::formatter<libzel::LeapHybridSamplerClient>
    : libzel::dwave_client_detail::ClientFormatter<libzel::LeapHybridSamplerClient> {};
template <>
struct fmt::formatter<libzel::LeapHybridCQMSamplerClient>
    : libzel::dwave_client_detail::ClientFormatter<libzel::LeapHybridCQMSamplerClient> {};
