// The sampler parameters of the D-Wave QPU client: every one optional, passed
// to `sample_qubo`/`sample_ising` under its own name when set, described once
// by a settings table (Python properties, printing and the sampler's keyword
// arguments all walk its rows).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "libzel/client/client_property.hpp"
#include "libzel/client/settings_table.hpp"
#include "libzel/enum_names.hpp"

namespace libzel {

// Carries one set of optional values through three linked layers: a plain struct that stores them,
// a table that pairs a text name with a pointer to each stored member, and a class whose public
// properties are bound to those members. Code that walks the table reaches the values without
// naming them, while C++ callers go through the properties. The layers are matched by hand, so a
// new parameter needs a struct member, a table row and a property, all of the same value type.
enum class DWaveSamplerClientAnswerMode : std::int32_t { histogram = 0, raw = 1 };

template <>
struct EnumTable<DWaveSamplerClientAnswerMode> {
    using enum DWaveSamplerClientAnswerMode;
    static constexpr std::string_view type_name = "DWaveSamplerClientAnswerMode";
    // The outer braces belong to std::array and the inner ones to its elements. The size must grow
    // with the enum: a third entry under size 2 does not compile, while size 3 with two entries
    // would add a pair of histogram and an empty name.
    static constexpr std::array<std::pair<DWaveSamplerClientAnswerMode, std::string_view>, 2> members{
        {{histogram, "histogram"}, {raw, "raw"}}};
};

// Times of the anneal, kept in microseconds with their fractions.
using Microseconds = std::chrono::duration<double, std::micro>;

// An empty optional means not set, which differs from a set false, 0 or empty vector; a
// default-constructed struct has every member unset.
struct DWaveSamplerClientParameterValues {
    using Schedule = std::vector<std::pair<double, double>>;

    std::optional<std::vector<double>> anneal_offsets;
    std::optional<Schedule> anneal_schedule;
    // The count is a double, so 1500 nanoseconds convert to 1.5 here without rounding to whole
    // microseconds. A bare number needs an explicit Microseconds.
    std::optional<Microseconds> annealing_time;
    std::optional<DWaveSamplerClientAnswerMode> answer_mode;
    std::optional<bool> auto_scale;
    std::optional<bool> fast_anneal;
    std::optional<std::vector<double>> flux_biases;
    std::optional<bool> flux_drift_compensation;
    std::optional<Schedule> h_gain_schedule;
    // Keys are unique and iterate in ascending order, not in the order of insertion.
    std::optional<std::map<std::int32_t, std::int32_t>> initial_state;
    std::optional<std::string> label;
    std::optional<std::int32_t> num_reads;
    std::optional<Microseconds> programming_thermalization;
    std::optional<Microseconds> readout_thermalization;
    std::optional<bool> reduce_intersample_correlation;
    std::optional<bool> reinitialize_state;
};

// Row order is the order of printing and of the keyword arguments.
template <>
struct SettingsTable<DWaveSamplerClientParameterValues> {
    using V = DWaveSamplerClientParameterValues;
    // Adds the optional itself, so Row<bool> points to a std::optional<bool> member and T is
    // written without it.
    template <typename T>
    using Row = SettingRow<V, std::optional<T>>;
    // The rows differ in type, hence a tuple rather than an array. A member pointer of the wrong
    // type does not compile, but the text name is not compared with the member's name.
    static constexpr std::tuple rows{
        Row<std::vector<double>>{"anneal_offsets", &V::anneal_offsets},
        Row<V::Schedule>{"anneal_schedule", &V::anneal_schedule},
        Row<Microseconds>{"annealing_time", &V::annealing_time},
        Row<DWaveSamplerClientAnswerMode>{"answer_mode", &V::answer_mode},
        Row<bool>{"auto_scale", &V::auto_scale},
        Row<bool>{"fast_anneal", &V::fast_anneal},
        Row<std::vector<double>>{"flux_biases", &V::flux_biases},
        Row<bool>{"flux_drift_compensation", &V::flux_drift_compensation},
        Row<V::Schedule>{"h_gain_schedule", &V::h_gain_schedule},
        Row<std::map<std::int32_t, std::int32_t>>{"initial_state", &V::initial_state},
        Row<std::string>{"label", &V::label},
        Row<std::int32_t>{"num_reads", &V::num_reads},
        Row<Microseconds>{"programming_thermalization", &V::programming_thermalization},
        Row<Microseconds>{"readout_thermalization", &V::readout_thermalization},
        Row<bool>{"reduce_intersample_correlation", &V::reduce_intersample_correlation},
        Row<bool>{"reinitialize_state", &V::reinitialize_state},
    };
};

class DWaveSamplerClientParameters : public SettingsOwner<DWaveSamplerClientParameterValues> {
  public:
    DWaveSamplerClientParameters() = default;
    // Passes only the base on; the properties are left out of the initialiser list so that their
    // default initialisers call Hold on the new object instead of copying those of `other`.
    DWaveSamplerClientParameters(const DWaveSamplerClientParameters &other) : SettingsOwner(other) {}
    // Not noexcept: the new holders allocate.
    DWaveSamplerClientParameters(DWaveSamplerClientParameters &&other) : SettingsOwner(std::move(other)) {}
    // Assigns the base alone, leaving this object's properties as they were bound at construction.
    // With no move assignment declared, assigning a temporary also lands here.
    DWaveSamplerClientParameters &operator=(const DWaveSamplerClientParameters &other) {
        SettingsOwner::operator=(other);
        return *this;
    }

    // These initialisers run after the base is constructed, which Hold relies on, and in every
    // constructor above.
    ClientProperty<std::optional<std::vector<double>>> anneal_offsets = Hold(&Values::anneal_offsets);
    ClientProperty<std::optional<Values::Schedule>> anneal_schedule = Hold(&Values::anneal_schedule);
    ClientProperty<std::optional<Microseconds>> annealing_time = Hold(&Values::annealing_time);
    ClientProperty<std::optional<DWaveSamplerClientAnswerMode>> answer_mode = Hold(&Values::answer_mode);
    ClientProperty<std::optional<bool>> auto_scale = Hold(&Values::auto_scale);
    ClientProperty<std::optional<bool>> fast_anneal = Hold(&Values::fast_anneal);
    ClientProperty<std::optional<std::vector<double>>> flux_biases = Hold(&Values::flux_biases);
    ClientProperty<std::optional<bool>> flux_drift_compensation = Hold(&Values::flux_drift_compensation);
    ClientProperty<std::optional<Values::Schedule>> h_gain_schedule = Hold(&Values::h_gain_schedule);
    ClientProperty<std::optional<std::map<std::int32_t, std::int32_t>>> initial_state = Hold(&Values::initial_state);
    ClientProperty<std::optional<std::string>> label = Hold(&Values::label);
    ClientProperty<std::optional<std::int32_t>> num_reads = Hold(&Values::num_reads);
    ClientProperty<std::optional<Microseconds>> programming_thermalization = Hold(&Values::programming_thermalization);
    ClientProperty<std::optional<Microseconds>> readout_thermalization = Hold(&Values::readout_thermalization);
    ClientProperty<std::optional<bool>> reduce_intersample_correlation = Hold(&Values::reduce_intersample_correlation);
    ClientProperty<std::optional<bool>> reinitialize_state = Hold(&Values::reinitialize_state);
};

}  // namespace libzel

// Stands outside libzel because a specialisation of fmt's template cannot be declared inside an
// unrelated namespace.
template <>
struct fmt::formatter<libzel::DWaveSamplerClientAnswerMode>
    : libzel::detail::EnumFormatter<libzel::DWaveSamplerClientAnswerMode> {};
