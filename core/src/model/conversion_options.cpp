/*
 * Turns names and integers into the enum values of the conversion settings and prints an
 * AcceptableDegrees. The parsers built on FindEnumMember return an optional and are noexcept,
 * while those built on GetEnumMember return the enum value itself, so their result cannot signal
 * an unknown name. The formatter writes its three parts through one shared helper, which keeps
 * their layout identical.
 */
#include "libzel/model/conversion_options.hpp"

#include <stdexcept>

namespace libzel {
namespace detail {
std::optional<IntegerEncodingMethod> ParseIntegerEncodingMethodName(std::string_view name) noexcept {
    return FindEnumMember<IntegerEncodingMethod>(name);
}

std::optional<RealEncodingMethod> ParseRealEncodingMethodName(std::string_view name) noexcept {
    return FindEnumMember<RealEncodingMethod>(name);
}

std::optional<Degree> ParseDegreeName(std::string_view name) noexcept { return FindEnumMember<Degree>(name); }

QuadratizationMethod ParseQuadratizationMethodName(std::string_view name) {
    return GetEnumMember<QuadratizationMethod>(name);
}

IntegerEncodingMethod GetIntegerEncodingMethod(const std::string &name) {
    return GetEnumMember<IntegerEncodingMethod>(name);
}

RealEncodingMethod GetRealEncodingMethod(const std::string &name) { return GetEnumMember<RealEncodingMethod>(name); }

// An enum value passes through unchanged; only the string alternative is parsed.
QuadratizationMethod GetQuadratizationMethod(std::variant<std::string, QuadratizationMethod> option) {
    if (const auto *method = std::get_if<QuadratizationMethod>(&option)) return *method;
    return ParseQuadratizationMethodName(std::get<std::string>(option));
}

Degree GetDegree(const std::string &name) { return GetEnumMember<Degree>(name); }

// The range is tested on the 64-bit value before the cast, so a number too large for the enum
// cannot wrap into a valid degree. Both ends are accepted, and `shown` serves only the error text.
Degree GetDegree(std::int64_t value, std::string_view shown) {
    if (value < static_cast<std::int64_t>(Degree::Zero) || value > static_cast<std::int64_t>(Degree::HighOrder))
        ThrowNotADegree(shown);
    return static_cast<Degree>(value);
}

// With `shown` as "abc" the message reads "conversion from abc to enum type Degree failed".
void ThrowNotADegree(std::string_view shown) {
    throw std::invalid_argument(Format("conversion from {} to enum type {} failed", shown, "Degree"));
}

}  // namespace detail
}  // namespace libzel

namespace {

// One part: its four entries in VariableType order inside braces.
fmt::format_context::iterator WritePart(fmt::format_context::iterator out,
                                        const libzel::AcceptableDegrees::PerVariableType &part, bool repr) {
    out = fmt::format_to(out, "{{");
    for (std::size_t k = 0; k < part.size(); ++k) {
        // The index is cast straight to the enum, so the order of the entries must match the
        // numeric values of VariableType.
        const std::string_view type = libzel::EnumMemberName(static_cast<libzel::VariableType>(k));
        if (k > 0) out = fmt::format_to(out, ", ");
        out = repr ? fmt::format_to(out, "VariableType.{}: {:r}", type, part[k])
                   : fmt::format_to(out, "{}: {}", type, part[k]);
    }
    return fmt::format_to(out, "}}");
}

}  // namespace

auto fmt::formatter<libzel::AcceptableDegrees>::format(const libzel::AcceptableDegrees &degrees,
                                                       format_context &ctx) const -> format_context::iterator {
    // Only Repr adds the type name and the "VariableType." prefixes; the quoted keys are the same
    // in either layout.
    const bool repr = form == libzel::detail::PrintFormat::Repr;
    auto out = ctx.out();
    if (repr) out = fmt::format_to(out, "AcceptableDegrees(");
    out = fmt::format_to(out, "{{\"objective\": ");
    out = WritePart(out, degrees.objective, repr);
    out = fmt::format_to(out, ", \"equality_constraints\": ");
    out = WritePart(out, degrees.equality_constraints, repr);
    out = fmt::format_to(out, ", \"inequality_constraints\": ");
    out = WritePart(out, degrees.inequality_constraints, repr);
    out = fmt::format_to(out, "}}");
    if (repr) out = fmt::format_to(out, ")");
    return out;
}
