// The options a model is converted under before a solver gets it: how integer
// and real variables are encoded with binary ones, how terms of too high a
// degree are reduced, and which degrees a solver accepts.
//
// The underlying types are part of the interface: records and callers store
// the values with these widths and signs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "libzel/enum_names.hpp"
#include "libzel/poly/variable_type.hpp"

namespace libzel {

enum class IntegerEncodingMethod : std::uint8_t { Unary = 0, Linear = 1, Binary = 2, Default = 3 };

// 256 plus the number of bits of the encoding; the values are not consecutive.
enum class RealEncodingMethod : std::uint32_t { Random4 = 260, Random8 = 264, Random16 = 272, Random32 = 288 };

enum class QuadratizationMethod : std::int32_t { IshikawaKZFD = 0, Substitute = 1 };

// The degree of a term: its variable factors counted with repeats. HighOrder
// stands for 5 and every higher degree.
enum class Degree : std::int32_t { Zero = 0, Linear = 1, Quadratic = 2, Cubic = 3, Quartic = 4, HighOrder = 5 };

template <>
struct EnumTable<IntegerEncodingMethod> {
    using enum IntegerEncodingMethod;
    static constexpr std::string_view type_name = "IntegerEncodingMethod";
    static constexpr std::array<std::pair<IntegerEncodingMethod, std::string_view>, 4> members{
        {{Unary, "Unary"}, {Linear, "Linear"}, {Binary, "Binary"}, {Default, "Default"}}};
};

template <>
struct EnumTable<RealEncodingMethod> {
    using enum RealEncodingMethod;
    static constexpr std::string_view type_name = "RealEncodingMethod";
    static constexpr std::array<std::pair<RealEncodingMethod, std::string_view>, 4> members{
        {{Random4, "Random4"}, {Random8, "Random8"}, {Random16, "Random16"}, {Random32, "Random32"}}};
};

template <>
struct EnumTable<QuadratizationMethod> {
    using enum QuadratizationMethod;
    static constexpr std::string_view type_name = "QuadratizationMethod";
    static constexpr std::array<std::pair<QuadratizationMethod, std::string_view>, 2> members{
        {{IshikawaKZFD, "IshikawaKZFD"}, {Substitute, "Substitute"}}};
};

template <>
struct EnumTable<Degree> {
    using enum Degree;
    static constexpr std::string_view type_name = "Degree";
    static constexpr std::array<std::pair<Degree, std::string_view>, 6> members{{{Zero, "Zero"},
                                                                                {Linear, "Linear"},
                                                                                {Quadratic, "Quadratic"},
                                                                                {Cubic, "Cubic"},
                                                                                {Quartic, "Quartic"},
                                                                                {HighOrder, "HighOrder"}}};
};

// For each part of a model, the highest degree of a term with a variable of
// type k that a solver accepts, at index k (the VariableType's value). Zero
// means no variable of that type is accepted there, so a value-initialised
// record accepts nothing. A degree is looked up by indexing only.
struct AcceptableDegrees {
    using PerVariableType = std::array<Degree, kVariableTypeCount>;

    PerVariableType objective;
    PerVariableType equality_constraints;
    PerVariableType inequality_constraints;
};

// How one conversion encodes and reduces; the multiplier scales the penalty
// of substitution constraints and is read only under Substitute.
struct ConversionOptions {
    IntegerEncodingMethod integer_encoding_method = IntegerEncodingMethod::Default;
    RealEncodingMethod real_encoding_method = RealEncodingMethod::Random16;
    QuadratizationMethod quadratization_method = QuadratizationMethod::Substitute;
    double substitution_multiplier = 1.0;
};

namespace detail {

// Member names in any ASCII letter case; the deprecated Python-only aliases of
// QuadratizationMethod are no names here.
std::optional<IntegerEncodingMethod> ParseIntegerEncodingMethodName(std::string_view name) noexcept;
std::optional<RealEncodingMethod> ParseRealEncodingMethodName(std::string_view name) noexcept;
std::optional<Degree> ParseDegreeName(std::string_view name) noexcept;
// Throws like GetQuadratizationMethod.
QuadratizationMethod ParseQuadratizationMethodName(std::string_view name);

// An option given by name: std::invalid_argument "conversion from string {}
// to enum type {} failed" (the name as given, the enumeration's name) when no
// member has it.
IntegerEncodingMethod GetIntegerEncodingMethod(const std::string &name);
RealEncodingMethod GetRealEncodingMethod(const std::string &name);
QuadratizationMethod GetQuadratizationMethod(std::variant<std::string, QuadratizationMethod> option);
Degree GetDegree(const std::string &name);

// The degree of an integer from 0 to 5; any other value throws
// std::invalid_argument "conversion from {} to enum type Degree failed", with
// `shown` (the value as the caller shows it) in the placeholder.
Degree GetDegree(std::int64_t value, std::string_view shown);
// The same failure for a value that is no degree at all.
[[noreturn]] void ThrowNotADegree(std::string_view shown);

}  // namespace detail
}  // namespace libzel

template <>
struct fmt::formatter<libzel::IntegerEncodingMethod> : libzel::detail::EnumFormatter<libzel::IntegerEncodingMethod> {};
template <>
struct fmt::formatter<libzel::RealEncodingMethod> : libzel::detail::EnumFormatter<libzel::RealEncodingMethod> {};
template <>
struct fmt::formatter<libzel::QuadratizationMethod> : libzel::detail::EnumFormatter<libzel::QuadratizationMethod> {};
template <>
struct fmt::formatter<libzel::Degree> : libzel::detail::EnumFormatter<libzel::Degree> {};

// "{}": {"objective": {Binary: Quadratic, Ising: Zero, ...}, "equality_constraints": ...};
// "{:r}": the same with repr entries (VariableType.Binary: Degree.Quadratic)
// inside "AcceptableDegrees(" and ")". All four entries of a part are written.
template <>
struct fmt::formatter<libzel::AcceptableDegrees> : libzel::detail::PrintFormatSpec<false> {
    auto format(const libzel::AcceptableDegrees &degrees, format_context &ctx) const -> format_context::iterator;
};
