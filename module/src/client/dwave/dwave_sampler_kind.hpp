// The D-Wave QPU client as a client kind of the solve road.
#pragma once

#include <nanobind/nanobind.h>

#include "client/dwave/dwave_sampler_client.hpp"
#include "solve/client_kind.hpp"

namespace vantrel::detail {

template <>
struct ClientKind<libzel::DWaveSamplerClient> {
    static bool Matches(nanobind::handle object) { return nanobind::isinstance<libzel::DWaveSamplerClient>(object); }
    // A copy that shares the user's client's sampler: repeated solves build
    // the sampler once, and a setting changed later still drops it.
    static libzel::DWaveSamplerClient From(nanobind::handle object) {
        const auto &client = nanobind::cast<const libzel::DWaveSamplerClient &>(object);
        libzel::DWaveSamplerClient copy(client);
        copy.ShareSamplerOf(client);
        return copy;
    }
    static constexpr const char *python_name = "DWaveSamplerClient";
    static constexpr const char *result_name = "dimod.sampleset.SampleSet";
};

}  // namespace vantrel::detail
