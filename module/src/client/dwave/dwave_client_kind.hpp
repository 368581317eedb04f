// What the D-Wave client kinds share on the solve road: matched by class, and
// the working copy of a solve is the client's snapshot, which shares the
// user's client's sampler, so repeated solves build it once and a setting
// changed later still drops it. Their raw result is the sample set.
#pragma once

#include <nanobind/nanobind.h>

namespace vantrel::detail {

template <typename Client>
struct DWaveClientKind {
    static bool Matches(nanobind::handle object) { return nanobind::isinstance<Client>(object); }
    static Client From(nanobind::handle object) { return nanobind::cast<const Client &>(object).Snapshot(); }
    static constexpr const char *result_name = "dimod.sampleset.SampleSet";
};

}  // namespace vantrel::detail
