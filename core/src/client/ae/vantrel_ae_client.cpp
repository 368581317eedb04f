/*
 * Holds the engine client's settings and parameters and derives from them which degrees a model
 * may have. Copies and moves carry settings and parameters but start with a separate version
 * cache, while Snapshot makes a copy that shares the cache object. The degrees follow the solver
 * set at the time of the call, and the data copy paths come from the settings.
 */
#include "libzel/client/ae/vantrel_ae_client.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "libzel/client/http_client.hpp"
#include "libzel/format.hpp"

namespace libzel {
namespace detail {

void CheckNumGpus(const std::optional<int> &value, std::string_view) {
    // An unset value passes, as does 0.
    if (value && *value < 0) throw std::invalid_argument("num_gpus must be >= 0");
}

}  // namespace detail

VantrelAEClient::VantrelAEClient() = default;

VantrelAEClient::VantrelAEClient(const VantrelAEClient &other)
    : VantrelClientBase(), SettingsOwner(other), parameters(other.parameters) {}

// The version cache is never taken over: the new object starts with its own.
VantrelAEClient::VantrelAEClient(VantrelAEClient &&other)
    : VantrelClientBase(), SettingsOwner(std::move(other)), parameters(other.parameters) {}

VantrelAEClient::VantrelAEClient(const VantrelAEClient &other, std::shared_ptr<VersionCache> version_cache)
    : VantrelAEClient(other) {
    // The delegated copy constructor left this object a cache of its own, which is replaced here
    // by the shared one.
    version_cache_ = std::move(version_cache);
}

// Built in place (no move, which would start a cache of its own).
VantrelAEClient VantrelAEClient::Snapshot() const { return VantrelAEClient(*this, version_cache_); }

const std::filesystem::path *VantrelAEClient::RequestCopyPath() const {
    return detail::DataCopyPath(values_.write_request_data);
}

const std::filesystem::path *VantrelAEClient::ResponseCopyPath() const {
    return detail::DataCopyPath(values_.write_response_data);
}

AcceptableDegrees VantrelAEClient::GetAcceptableDegrees() const {
    using enum Degree;
    const AcceptableDegrees::PerVariableType none{Zero, Zero, Zero, Zero};
    const AcceptableDegrees::PerVariableType quartic{Quartic, Zero, Zero, Zero};
    // Qubo and Pubo admit only degree 0 in the second and third entries; the default case allows
    // quartic in all three.
    switch (solver.Get()) {
        case VantrelAEClientSolver::Qubo: return {{Quadratic, Zero, Zero, Zero}, none, none};
        case VantrelAEClientSolver::Pubo: return {quartic, none, none};
        default: return {quartic, quartic, quartic};
    }
}

}  // namespace libzel
