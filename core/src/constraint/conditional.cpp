/*
 * Holds a constraint's comparison of a polynomial with one bound, or with two for BW, and prints
 * it as plain text or LaTeX. The constructors refuse NaN bounds, so the tests need not handle
 * them. IsSatisfiedBy judges a single value with a tolerance, while CanHoldWithin compares a whole
 * range exactly.
 */
#include "libzel/constraint/conditional.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "libzel/poly/format_poly.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/process/settings.hpp"

namespace libzel {
namespace {

[[noreturn]] void ThrowNaNRight() {
    throw std::invalid_argument("the right-hand side of a constraint must not be NaN");
}

[[noreturn]] void ThrowNaNBounds() { throw std::invalid_argument("the bounds of a constraint must not be NaN"); }

}  // namespace

// An absent bound passes, and so does an infinite one.
void CheckBoundsNotNaN(std::optional<double> lower, std::optional<double> upper) {
    if ((lower && std::isnan(*lower)) || (upper && std::isnan(*upper))) ThrowNaNBounds();
}

Conditional::Conditional(Poly left, ConditionalOperator op, double right)
    : left(std::move(left)), op(op), right(right) {
    if (std::isnan(right)) ThrowNaNRight();
}

Conditional::Conditional(Poly left, ConditionalOperator op, double lower, double right)
    : left(std::move(left)), op(op), lower(lower), right(right) {
    if (std::isnan(lower) || std::isnan(right)) {
        if (op == ConditionalOperator::BW) ThrowNaNBounds();
        ThrowNaNRight();
    }
    // Has to follow the NaN test: a comparison with NaN is false, so such bounds would pass here.
    // Equal bounds are allowed and leave a single point.
    if (op == ConditionalOperator::BW && lower > right)
        throw std::invalid_argument("invalid bounds for operator BW; leftmost must be smaller than or equal to right");
}

// The tolerance widens the non-strict operators and narrows the strict ones. With right = 5, a
// value half a tolerance below 5 satisfies LE, GE and EQ but not LT. A NaN `x` satisfies none.
bool Conditional::IsSatisfiedBy(double x) const {
    switch (op) {
        case ConditionalOperator::EQ: return std::abs(x - right) <= kZeroTolerance;
        case ConditionalOperator::LE: return x <= right + kZeroTolerance;
        case ConditionalOperator::GE: return x >= right - kZeroTolerance;
        case ConditionalOperator::LT: return x < right - kZeroTolerance;
        case ConditionalOperator::GT: return x > right + kZeroTolerance;
        case ConditionalOperator::BW: return lower - kZeroTolerance <= x && x <= right + kZeroTolerance;
    }
    return false;
}

// False proves that no value in [min, max] fits; true only means that the range does not rule it
// out. For 2q with a binary q the range is [0, 2], and EQ 1 gives true though 2q is never 1. With
// min = 0 and right = 0, LE can hold but LT cannot. The negated form makes a NaN limit count as
// "can hold".
bool Conditional::CanHoldWithin(double min, double max) const {
    switch (op) {
        case ConditionalOperator::EQ: return !(right < min || right > max);
        case ConditionalOperator::LE: return !(right < min);
        case ConditionalOperator::GE: return !(right > max);
        case ConditionalOperator::LT: return !(right <= min);
        case ConditionalOperator::GT: return !(right >= max);
        case ConditionalOperator::BW: return !(lower > max || right < min);
    }
    // An unknown operator cannot be ruled out, whereas IsSatisfiedBy answers false for it.
    return true;
}

}  // namespace libzel

namespace {

// Both tables are indexed by the operator's numeric value, so their entries must keep the
// enumerators' order. The entry for BW is printed on both sides of the polynomial.
constexpr std::string_view kPlainOperators[] = {"==", "<=", ">=", "<", ">", "<="};
constexpr std::string_view kLatexOperators[] = {"=", "\\le", "\\ge", "\\lt", "\\gt", "\\le"};

}  // namespace

fmt::format_context::iterator fmt::formatter<libzel::Conditional>::format(const libzel::Conditional &c,
                                                                          fmt::format_context &ctx) const {
    using libzel::ConditionalOperator;
    const auto index = static_cast<std::size_t>(c.op);
    // Keeps the index inside the tables; an operator out of range prints nothing.
    if (index >= libzel::kConditionalOperatorCount) return ctx.out();
    const std::string_view op = latex ? kLatexOperators[index] : kPlainOperators[index];
    const int precision = static_cast<int>(libzel::GlobalPrintOptions.precision);
    if (c.op == ConditionalOperator::BW) {
        if (latex) {
            return fmt::format_to(ctx.out(), "{:.{}} {} {:l} {} {:.{}}", c.lower, precision, op, c.left, op, c.right,
                                  precision);
        }
        // Each "{:.{}}" takes two arguments, the number and then its precision, which is why
        // `precision` is passed twice. Bounds 1.5 and 2.5 print as "1.5 <= ... <= 2.5" at
        // precision 6.
        return fmt::format_to(ctx.out(), "{:.{}} {} {} {} {:.{}}", c.lower, precision, op, c.left, op, c.right,
                              precision);
    }
    if (latex) return fmt::format_to(ctx.out(), "{:l} {} {:.{}}", c.left, op, c.right, precision);
    return fmt::format_to(ctx.out(), "{} {} {:.{}}", c.left, op, c.right, precision);
}
