// The D-Wave QPU client as a client kind of the solve road.
#pragma once

#include "client/dwave/dwave_client_kind.hpp"
#include "client/dwave/dwave_sampler_client.hpp"
#include "solve/client_kind.hpp"

namespace vantrel::detail {

template <>
struct ClientKind<libzel::DWaveSamplerClient> : DWaveClientKind<libzel::DWaveSamplerClient> {
    static constexpr const char *python_name = "DWaveSamplerClient";
};

}  // namespace vantrel::detail
