// The condition of a constraint: a left-hand polynomial, a relation and its
// bounds.
//
// Invariants:
// 1. `lower` is 0 for every operator but BW; `right` is the right-hand value
//    of EQ, LE, GE, LT and GT and the upper bound of BW.
// 2. A BW condition has lower <= right.
// 3. A condition never changes once built: constraints share it.
// 4. No bound is NaN: it would hold nowhere while its penalty is zero
//    everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "libzel/format.hpp"
#include "libzel/poly/poly.hpp"

namespace libzel {

enum class ConditionalOperator : std::uint8_t { EQ = 0, LE = 1, GE = 2, LT = 3, GT = 4, BW = 5 };

inline constexpr std::size_t kConditionalOperatorCount = 6;

// Indexed by the enumerator's value: the names Python sees.
inline constexpr std::array<std::string_view, kConditionalOperatorCount> kConditionalOperatorNames = {
    "EQ", "LE", "GE", "LT", "GT", "BW"};

constexpr std::string_view ConditionalOperatorName(ConditionalOperator op) {
    const auto index = static_cast<std::size_t>(op);
    return index < kConditionalOperatorCount ? kConditionalOperatorNames[index] : std::string_view{};
}

struct Conditional {
    Poly left;
    ConditionalOperator op = ConditionalOperator::EQ;
    double lower = 0.0;
    double right = 0.0;

    // A single-bound condition (any operator but BW).
    Conditional(Poly left, ConditionalOperator op, double right);
    // A condition with both bounds; BW with lower > right throws
    // std::invalid_argument. Both forms refuse a NaN bound the same way.
    Conditional(Poly left, ConditionalOperator op, double lower, double right);

    // Whether `x` meets the relation; a strict one must hold by more than
    // 1e-10, NaN meets nothing.
    bool IsSatisfiedBy(double x) const;
    // Whether some value in [min, max] meets the relation, tested exactly.
    bool CanHoldWithin(double min, double max) const;
};

// Refuses NaN among the bounds a caller gives as a pair (clamp ranges and
// the bounds form of Constraint) before it picks the operator.
void CheckBoundsNotNaN(std::optional<double> lower, std::optional<double> upper);

}  // namespace libzel

// "{}" and "{:r}" the plain text (P <= 3, 1 <= P <= 2.5), "{:l}" LaTeX. The
// spec is a run of the letters l and r; the last one decides.
template <>
struct fmt::formatter<libzel::Conditional> {
    bool latex = false;

    constexpr auto parse(fmt::format_parse_context &ctx) -> decltype(ctx.begin()) {
        auto it = ctx.begin();
        for (; it != ctx.end() && *it != '}'; ++it) {
            if (*it != 'l' && *it != 'r') throw fmt::format_error("invalid format");
            latex = *it == 'l';
        }
        return it;
    }

    fmt::format_context::iterator format(const libzel::Conditional &c, fmt::format_context &ctx) const;
};
