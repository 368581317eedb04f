/*
 * Runs the solves and dry runs of both hybrid clients. Input is checked and turned into Python
 * objects, a request copy is written if a path is set, and a real solve then calls the sampler and
 * writes its response. Sampler construction, model building and the data copies stay outside the
 * timed span. A dry run stops after the request copy and never fetches a sampler.
 */
#include "client/leap/leap_hybrid_clients.hpp"

#include <chrono>
#include <string>

#include "client/dwave/dwave_exports.hpp"
#include "client/leap/dimod_models.hpp"
#include "libzel/client/client_base.hpp"
#include "libzel/client/connection_settings.hpp"
#include "libzel/client/leap/leap_hybrid_checks.hpp"

namespace nb = nanobind;

namespace libzel {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by the dry run and the solve, so both refuse a polynomial in the same words.
constexpr detail::DWaveCheckTexts kHybridTexts{
    "LeapHybridSamplerClient cannot treat a polynomial with no variables",
    "unsupported variable type is detected. The binary quadratic polynomial is required.",
};

nb::dict SamplingKwargs(const LeapHybridParameterValues &parameters) {
    nb::dict kwargs;
    detail::SetKwarg(kwargs, "label", parameters.label);
    detail::SetKwarg(kwargs, "time_limit", parameters.time_limit);
    return kwargs;
}

// The request copy of a constrained model is its str().
void WriteStrCopy(const std::optional<std::filesystem::path> &path, nb::handle object) {
    // str() runs only when there is a path, so no text is built for a copy that nobody asked for.
    if (const auto *copy = detail::DataCopyPath(path))
        detail::WriteRequestCopy(*copy, nb::cast<std::string>(nb::str(object)));
}

// Only the keyword dictionary and the sampling call are timed.
template <typename Result, typename Call>
Result TimedSampling(const LeapHybridParameterValues &parameters, Call &&call) {
    Result result;
    // A steady clock, so adjusting the system time cannot distort the result. Milliseconds holds a
    // floating-point count, which keeps fractions: 1234567 ns becomes 1.234567 ms. If the call
    // throws, no result is returned.
    const auto start = Clock::now();
    nb::dict kwargs = SamplingKwargs(parameters);
    result.sampleset = call(kwargs);
    result.response_time = std::chrono::duration_cast<Milliseconds>(Clock::now() - start);
    return result;
}

LeapHybridCQMSamplerClientResult SampleConstrainedModel(const LeapHybridCQMSamplerClient &client,
                                                        nb::handle model) {
    // Fetched before the timer starts, so building the sampler does not count as response time.
    const nb::object sampler = client.GetSampler();
    auto result = TimedSampling<LeapHybridCQMSamplerClientResult>(
        client.parameters.settings(), [&](const nb::dict &kwargs) { return sampler.attr("sample_cqm")(model, **kwargs); });
    detail::WriteResponseRepr(client.settings().write_response_data, result.sampleset);
    return result;
}

}  // namespace

void LeapHybridSamplerClient::SolveDryRun(const Poly &poly, bool prechecked) const {
    // Only Q or the Ising request is written; the offset of the export is not passed on to the
    // copy.
    if (detail::CheckDWavePoly(poly, prechecked, kHybridTexts) == detail::DWaveForm::Qubo) {
        detail::WriteRequestRepr(settings().write_request_data, detail::PolyToQubo(poly).Q);
    } else {
        detail::WriteRequestRepr(settings().write_request_data, detail::IsingRequest(detail::PolyToIsing(poly)));
    }
}

LeapHybridSamplerClientResult LeapHybridSamplerClient::Solve(const Poly &poly, bool prechecked) const {
    // A copy, checked and sent: building the sampler runs Python, which may
    // change the polynomial.
    const Poly read = poly;
    const detail::DWaveForm form = detail::CheckDWavePoly(read, prechecked, kHybridTexts);
    const nb::object sampler = GetSampler();
    LeapHybridSamplerClientResult result;
    // The polynomial's constant is not passed to the sampler and must be added back later. With
    // 2*a*b - a + 3, the sampler reports -1 for a = 1, b = 0, and adding the offset 3 gives the
    // true value 2.
    double offset = 0.0;
    if (form == detail::DWaveForm::Qubo) {
        const detail::QuboExport qubo = detail::PolyToQubo(read);
        detail::WriteRequestRepr(settings().write_request_data, qubo.Q);
        offset = qubo.offset;
        result = TimedSampling<LeapHybridSamplerClientResult>(
            parameters.settings(), [&](const nb::dict &kwargs) { return sampler.attr("sample_qubo")(qubo.Q, **kwargs); });
    } else {
        const detail::IsingExport ising = detail::PolyToIsing(read);
        detail::WriteRequestRepr(settings().write_request_data, detail::IsingRequest(ising));
        offset = ising.offset;
        result = TimedSampling<LeapHybridSamplerClientResult>(parameters.settings(), [&](const nb::dict &kwargs) {
            // h and J first, then label and time_limit.
            return sampler.attr("sample_ising")(nb::arg("h") = ising.h, nb::arg("J") = ising.J, **kwargs);
        });
    }
    // Written before the offset is added, so the copy keeps the energies as the sampler reported
    // them. Swapping these two steps would change what the file shows.
    detail::WriteResponseRepr(settings().write_response_data, result.sampleset);
    detail::AddEnergyOffset(result.sampleset, offset);
    return result;
}

void LeapHybridCQMSamplerClient::SolveDryRun(const Poly &objective, const ConstraintList &constraints,
                                             bool prechecked) const {
    // The model is an argument, so it is built even when no path is set, and errors from building
    // it still reach the caller.
    WriteStrCopy(settings().write_request_data, detail::BuildConstrainedModel(objective, constraints, prechecked));
}

LeapHybridCQMSamplerClientResult LeapHybridCQMSamplerClient::Solve(const Poly &objective,
                                                                   const ConstraintList &constraints,
                                                                   bool prechecked) const {
    // Built once: the request copy and the sampling call use this same object.
    const nb::object model = detail::BuildConstrainedModel(objective, constraints, prechecked);
    WriteStrCopy(settings().write_request_data, model);
    return SampleConstrainedModel(*this, model);
}

void LeapHybridCQMSamplerClient::SolveObjectiveDryRun(const Poly &objective) const {
    WriteStrCopy(settings().write_request_data, detail::BuildObjectiveModel(objective));
}

LeapHybridCQMSamplerClientResult LeapHybridCQMSamplerClient::SolveObjective(const Poly &objective) const {
    const nb::object model = detail::BuildObjectiveModel(objective);
    WriteStrCopy(settings().write_request_data, model);
    return SampleConstrainedModel(*this, model);
}

namespace detail {

Milliseconds GetHybridRunTime(nb::handle sampleset) {
    const nb::object info = nb::getattr(sampleset, "info");
    // A missing key raises Python's lookup error here.
    const nb::object run_time = info["run_time"];
    // An exact Python float is read directly and other types go through nanobind's cast. A run
    // time of 5000000 becomes 5000 ms.
    const double microseconds =
        PyFloat_CheckExact(run_time.ptr()) ? PyFloat_AS_DOUBLE(run_time.ptr()) : nb::cast<double>(run_time);
    return Milliseconds{microseconds / 1000.0};
}

}  // namespace detail
}  // namespace libzel
