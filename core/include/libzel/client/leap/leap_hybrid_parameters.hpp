// The parameters that the two Leap hybrid clients send with every sampling
// call: an optional label and an optional time limit in seconds. Both
// clients share one layout; the index keeps their records distinct types, so
// that each is its own Python class.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "libzel/client/client_property.hpp"
#include "libzel/client/record_format.hpp"
#include "libzel/client/settings_table.hpp"
#include "libzel/format.hpp"

namespace libzel {

using Seconds = std::chrono::duration<double>;

struct LeapHybridParameterValues {
    std::optional<std::string> label;
    std::optional<Seconds> time_limit;
};

// Row order is the keyword order of the sampling call and of the printed record.
template <>
struct SettingsTable<LeapHybridParameterValues> {
    using V = LeapHybridParameterValues;
    static constexpr std::tuple rows{
        SettingRow<V, std::optional<std::string>>{"label", &V::label},
        SettingRow<V, std::optional<Seconds>>{"time_limit", &V::time_limit},
    };
};

template <int Index>
class LeapHybridParameters : public SettingsOwner<LeapHybridParameterValues> {
  public:
    static constexpr int index = Index;

    LeapHybridParameters() = default;
    LeapHybridParameters(const LeapHybridParameters &other) : SettingsOwner(other) {}
    // Not noexcept: the new holders allocate.
    LeapHybridParameters(LeapHybridParameters &&other) : SettingsOwner(std::move(other)) {}
    LeapHybridParameters &operator=(const LeapHybridParameters &other) {
        SettingsOwner::operator=(other);
        return *this;
    }

    ClientProperty<std::optional<std::string>> label = Hold(&Values::label);
    ClientProperty<std::optional<Seconds>> time_limit = Hold(&Values::time_limit);
};

using LeapHybridSamplerClientParameters = LeapHybridParameters<1>;
using LeapHybridCQMSamplerClientParameters = LeapHybridParameters<2>;

namespace detail {

// "label" then "time_limit" (seconds), each only when set.
std::string FormatLeapHybridParameters(const LeapHybridParameterValues &values, bool pretty);

}  // namespace detail
}  // namespace libzel

template <int Index>
struct fmt::formatter<libzel::LeapHybridParameters<Index>> : libzel::detail::RecordFormatSpec {
    auto format(const libzel::LeapHybridParameters<Index> &parameters, fmt::format_context &ctx) const
        -> fmt::format_context::iterator {
        const std::string text = libzel::detail::FormatLeapHybridParameters(parameters.settings(), pretty);
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
