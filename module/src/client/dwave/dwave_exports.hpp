// What the D-Wave clients hand to D-Wave's packages and read back from them:
// the QUBO and Ising dictionaries of a polynomial, keyword arguments of
// optional values, the request and response copies, the energy offset, and
// the samples of a sample set. Shared by the QPU and the Leap hybrid clients.
//
// Variables travel as their ids (Python ints); every label read back is
// checked against the variable count before it indexes anything.
#pragma once

#include <nanobind/nanobind.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libzel/enum_names.hpp"
#include "libzel/poly/poly.hpp"

namespace libzel::detail {

// The QUBO dictionary {(i, j): c}, linear terms on the diagonal, and the
// constant; in term order.
struct QuboExport {
    nanobind::dict Q;
    double offset = 0.0;
};

// h {i: c}, J {(i, j): c} and the constant; in term order.
struct IsingExport {
    double offset = 0.0;
    nanobind::dict h;
    nanobind::dict J;
};

// std::invalid_argument "Input polynomial must be quadratic" for a higher term.
QuboExport PolyToQubo(const Poly &poly);
IsingExport PolyToIsing(const Poly &poly);

// The road a checked polynomial takes.
enum class DWaveForm { Qubo, Ising };

// The texts of one client's model checks.
struct DWaveCheckTexts {
    const char *trivial;   // no variable
    const char *too_high;  // a degree above 2, or an Integer or Real variable
};

// With `prechecked` false: TrivialModelError for no variable,
// std::invalid_argument for a degree too high or for Binary and Ising
// variables together. Either way the form: QUBO when a Binary variable occurs.
DWaveForm CheckDWavePoly(const Poly &poly, bool prechecked, const DWaveCheckTexts &texts);

// The copies of request and response: repr(object) when the path is set and
// not empty. A request copy not written ends the call (WriteRequestCopy); a
// response copy not written is the warning of WriteDataFile.
void WriteRequestRepr(const std::optional<std::filesystem::path> &path, nanobind::handle object);
void WriteResponseRepr(const std::optional<std::filesystem::path> &path, nanobind::handle object);
// The Ising request as copied: {"h": h, "J": J}.
nanobind::dict IsingRequest(const IsingExport &ising);

// record.energy += offset, in place.
void AddEnergyOffset(nanobind::handle sampleset, double offset);

// One keyword argument per set value, as D-Wave's samplers take it.
inline void SetKwarg(nanobind::dict &kwargs, const char *name, const std::optional<double> &value) {
    if (value) kwargs[name] = *value;
}
template <typename Rep, typename Period>
void SetKwarg(nanobind::dict &kwargs, const char *name, const std::optional<std::chrono::duration<Rep, Period>> &value) {
    if (value) kwargs[name] = static_cast<double>(value->count());
}
inline void SetKwarg(nanobind::dict &kwargs, const char *name, const std::optional<bool> &value) {
    if (value) kwargs[name] = nanobind::bool_(*value);
}
inline void SetKwarg(nanobind::dict &kwargs, const char *name, const std::optional<std::int32_t> &value) {
    if (value) kwargs[name] = nanobind::int_(*value);
}
inline void SetKwarg(nanobind::dict &kwargs, const char *name, const std::optional<std::string> &value) {
    if (value) kwargs[name] = nanobind::str(value->data(), value->size());
}
inline void SetKwarg(nanobind::dict &kwargs, const char *name, const std::optional<std::vector<double>> &value) {
    if (!value) return;
    nanobind::list list;
    for (const double v : *value) list.append(nanobind::float_(v));
    kwargs[name] = list;
}
inline void SetKwarg(nanobind::dict &kwargs, const char *name,
                     const std::optional<std::vector<std::pair<double, double>>> &value) {
    if (!value) return;
    nanobind::list list;
    for (const auto &[a, b] : *value) list.append(nanobind::make_tuple(a, b));
    kwargs[name] = list;
}
inline void SetKwarg(nanobind::dict &kwargs, const char *name,
                     const std::optional<std::map<std::int32_t, std::int32_t>> &value) {
    if (!value) return;
    nanobind::dict dict;
    for (const auto &[k, v] : *value) dict[nanobind::int_(k)] = nanobind::int_(v);
    kwargs[name] = dict;
}
// An enumeration by its member name.
template <typename E>
    requires requires { EnumTable<E>::members; }
void SetKwarg(nanobind::dict &kwargs, const char *name, const std::optional<E> &value) {
    if (value) kwargs[name] = nanobind::str(EnumMemberName(*value).data(), EnumMemberName(*value).size());
}

// The physical samples of a sample set over `num_variables` variables: one
// vector per sample, NaN where the set has no label. A label outside
// [0, num_variables) raises ValueError.
std::vector<std::vector<double>> ReadSamples(nanobind::handle sampleset, std::uint32_t num_variables);

}  // namespace libzel::detail
