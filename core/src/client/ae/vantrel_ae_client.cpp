#include "libzel/client/ae/vantrel_ae_client.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "libzel/client/http_client.hpp"
#include "libzel/format.hpp"

namespace libzel {
namespace {

// A duration setting: unset, or a finite number of milliseconds from 0 up.
// NaN and infinity are refused here: they would pass a plain "< 0" test and
// then make every request and every print of the client fail.
void CheckDuration(const OptionalMilliseconds &value, std::string_view name) {
    if (!value) return;
    if (value->count() < 0) throw std::invalid_argument(Format("{} must be >= 0", name));
    if (!std::isfinite(value->count())) throw std::invalid_argument(Format("{} must be finite", name));
}

}  // namespace

VantrelAEClientParameters::VantrelAEClientParameters() = default;

VantrelAEClientParameters::VantrelAEClientParameters(const VantrelAEClientParameters &other)
    : time_limit_ms_(other.time_limit_ms_),
      num_gpus_(other.num_gpus_),
      penalty_weight_calibration_(other.penalty_weight_calibration_),
      duplicate_solutions_(other.duplicate_solutions_) {}

VantrelAEClientParameters &VantrelAEClientParameters::operator=(const VantrelAEClientParameters &other) {
    time_limit_ms_ = other.time_limit_ms_;
    num_gpus_ = other.num_gpus_;
    penalty_weight_calibration_ = other.penalty_weight_calibration_;
    duplicate_solutions_ = other.duplicate_solutions_;
    return *this;
}

void VantrelAEClientParameters::SetTimeLimit(OptionalMilliseconds value) {
    CheckDuration(value, "time_limit_ms");
    time_limit_ms_ = value;
}

void VantrelAEClientParameters::SetNumGpus(std::optional<int> value) {
    if (value && *value < 0) throw std::invalid_argument("num_gpus must be >= 0");
    num_gpus_ = value;
}

VantrelAEClient::VantrelAEClient() = default;

VantrelAEClient::VantrelAEClient(const VantrelAEClient &other)
    : VantrelClientBase(),
      parameters(other.parameters),
      token_(other.token_),
      url_(other.url_),
      proxy_(other.proxy_),
      compression_(other.compression_),
      objective_format_(other.objective_format_),
      solver_(other.solver_),
      write_request_data_(other.write_request_data_),
      write_response_data_(other.write_response_data_),
      async_threshold_ms_(other.async_threshold_ms_) {}

// The version cache is never taken over: the new object starts with its own.
VantrelAEClient::VantrelAEClient(VantrelAEClient &&other)
    : VantrelClientBase(),
      parameters(other.parameters),
      token_(std::move(other.token_)),
      url_(std::move(other.url_)),
      proxy_(std::move(other.proxy_)),
      compression_(other.compression_),
      objective_format_(other.objective_format_),
      solver_(other.solver_),
      write_request_data_(std::move(other.write_request_data_)),
      write_response_data_(std::move(other.write_response_data_)),
      async_threshold_ms_(other.async_threshold_ms_) {}

void VantrelAEClient::SetUrl(std::string value) {
    if (value.empty()) throw std::invalid_argument("url is empty");
    detail::CheckHeaderValue(value, "url");
    url_ = std::move(value);
}

void VantrelAEClient::SetToken(std::string value) {
    detail::CheckHeaderValue(value, "token");
    token_ = std::move(value);
}

void VantrelAEClient::SetProxy(std::optional<std::string> value) {
    if (value) detail::CheckHeaderValue(*value, "proxy");
    proxy_ = std::move(value);
}

void VantrelAEClient::SetAsyncThreshold(OptionalMilliseconds value) {
    CheckDuration(value, "async_threshold_ms");
    async_threshold_ms_ = value;
}

const std::filesystem::path *VantrelAEClient::RequestCopyPath() const {
    const auto &path = write_request_data.Get();
    return path && !path->empty() ? &*path : nullptr;
}

const std::filesystem::path *VantrelAEClient::ResponseCopyPath() const {
    const auto &path = write_response_data.Get();
    return path && !path->empty() ? &*path : nullptr;
}

AcceptableDegrees VantrelAEClient::GetAcceptableDegrees() const {
    using enum Degree;
    const AcceptableDegrees::PerVariableType none{Zero, Zero, Zero, Zero};
    const AcceptableDegrees::PerVariableType quartic{Quartic, Zero, Zero, Zero};
    switch (solver.Get()) {
        case VantrelAEClientSolver::Qubo: return {{Quadratic, Zero, Zero, Zero}, none, none};
        case VantrelAEClientSolver::Pubo: return {quartic, none, none};
        default: return {quartic, quartic, quartic};
    }
}

}  // namespace libzel
