// The penalty polynomial of a constraint: zero where the condition holds,
// positive elsewhere (exactly so for Default, IntegerVariable and
// RealVariable; within the stated bound of 1 on the target for the
// relaxations).
#include <cmath>
#include <stdexcept>
#include <utility>

#include "libzel/constraint/constraint.hpp"
#include "libzel/constraint/range.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/poly_power.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace {

using Op = ConditionalOperator;

// f - v, the constant left out within the zero tolerance.
Poly Minus(const Poly &f, double v) {
    Poly g(f);
    g += -v;
    return g;
}

// v - f.
Poly MinusFrom(double v, const Poly &f) {
    Poly g = -f;
    g += v;
    return g;
}

// (f - variable)^2 for a new variable of `type` in [lo, hi].
Poly SquaredGapToNewVariable(const Poly &f, VariableType type, double lo, double hi) {
    Poly g(f);
    g -= MakeVariablePoly(f.allocator(), type, lo, hi);
    return Square(g);
}

// Constants count as linear too.
bool IsLinear(const Poly &f) {
    for (const auto &[key, c] : f) {
        if (key.size() >= 2) return false;
    }
    return true;
}

// True when the whole range [m, M] satisfies the condition: f <= 5 with f in [0, 3] needs no
// penalty. The strict operators need the bound to lie beyond the end of the range, not on it.
bool AlwaysHolds(const Conditional &c, double m, double M) {
    const double r = c.right;
    switch (c.op) {
        case Op::EQ: return IsNear(r, m) && IsNear(r, M);
        case Op::LE: return r >= M;
        case Op::GE: return r <= m;
        case Op::LT: return r > M;
        case Op::GT: return r < m;
        case Op::BW: return c.lower <= m && r >= M;
    }
    return false;
}

// The relaxation when the range gives no finite target: f for an upper
// bound, -f for a lower one, the square around the middle for BW.
Poly RelaxWithoutRange(const Conditional &c) {
    Warn("penalty function will be generated using relaxation method, but the penalty function will probably be "
         "inaccurate");
    switch (c.op) {
        case Op::LE:
        case Op::LT: return c.left;
        case Op::GE:
        case Op::GT: return -c.left;
        default: {
            Poly g(c.left);
            // Bounds 2 and 6 give (f - 4)^2.
            g += (c.right + c.lower) * -0.5;
            return Square(g);
        }
    }
}

// Scaled to reach 1 at both ends of the target: for 0 and 4 it is (f - 2)^2 / 4, which is 0 at 2,
// 1 at 0 and 4, and 4 at 6. The ends must differ, which the caller ensures by treating a single
// target value earlier.
Poly QuadraticRelaxation(const Poly &f, double lo, double hi) {
    const double center = hi * 0.5 + lo * 0.5;
    return Square(Minus(f, center)) / ((hi - lo) * (hi - lo) * 0.25);
}

}  // namespace

namespace detail {

// Needs integer coefficients, the constant included, and no real variable.
bool IsIntegerValued(const Poly &f) {
    for (const auto &[key, c] : f) {
        if (!IsNearInteger(c)) return false;
    }
    return detail::GetDegreePerVariableType(f)[static_cast<std::size_t>(VariableType::Real)] == 0;
}

}  // namespace detail

// Narrows the range of the left-hand side to the target [lo, hi], rounds it to integers where that
// applies, and then picks the cheapest form: zero, a linear or squared gap, a relaxation, or a
// squared gap to a new variable. That last form allocates a variable, so repeated builds add
// variables.
Poly Constraint::GeneratePenalty() const {
    const Conditional &c = shared_->condition;
    const Poly &f = c.left;
    const double r = c.right;

    if (!has_lhs_range_) {
        // The square is zero only at r, whatever range f has, so equality can do without one.
        if (c.op == Op::EQ) return Square(Minus(f, r));
        if (!IsRelaxation(formulation_))
            throw std::runtime_error(
                "failed to generate penalty: cannot estimate the range of possible values for the LHS of the "
                "condition");
        return RelaxWithoutRange(c);
    }

    double m = lhs_min_, M = lhs_max_;
    // Both extremes give the zero polynomial: a condition that cannot fail, and one that cannot be
    // met, which the constructor has already warned about.
    if (AlwaysHolds(c, m, M) || !c.CanHoldWithin(m, M)) return Poly();
    if (std::isnan(m) || std::isnan(M)) throw std::invalid_argument("NaN cannot be set to left_min_max");

    // The values the left-hand side must take.
    double lo = m, hi = M;
    // A one-sided condition replaces one end and keeps the other from the range: f in [0, 10] with
    // f <= 4 gives the target [0, 4].
    switch (c.op) {
        case Op::EQ: lo = hi = r; break;
        case Op::LE: hi = r; break;
        case Op::GE: lo = r; break;
        case Op::LT: hi = r - kZeroTolerance; break;
        case Op::GT: lo = r + kZeroTolerance; break;
        case Op::BW:
            lo = std::max(m, c.lower);
            hi = std::min(M, r);
            break;
    }

    // Real-variable and relaxation formulations skip the integer test, so integer_valued stays
    // false for them even when f takes integers only.
    const bool integer_route_possible =
        formulation_ == PenaltyFormulation::Default || formulation_ == PenaltyFormulation::IntegerVariable;
    const bool integer_valued = integer_route_possible && detail::IsIntegerValued(f);
    if (integer_valued || formulation_ == PenaltyFormulation::IntegerVariable) {
        // Rounds inward, with the tolerance absorbing small errors: a target of [0.5, 3.7] becomes
        // [1, 3].
        lo = std::ceil(lo - kZeroTolerance);
        hi = std::floor(hi + kZeroTolerance);
        // A strict end becomes the nearest integer inside the condition, so the
        // bound itself stays a violation as is_satisfied counts it.
        if (c.op == Op::LT) hi = std::ceil(r - kZeroTolerance) - 1;
        // For a bound of 4, f > 4 starts at 5 and f < 4 ends at 3; for 4.5 they give 5 and 4.
        if (c.op == Op::GT) lo = std::floor(r + kZeroTolerance) + 1;
        if (integer_valued) {
            // The range is rounded as well, so the later comparisons of lo with m and hi with M
            // are between integers.
            m = std::ceil(m - kZeroTolerance);
            M = std::floor(M + kZeroTolerance);
        }
        // No integer lies in the target: [1.2, 1.8] rounds to lo 2 and hi 1.
        if (lo > hi + kZeroTolerance) {
            if (integer_valued) {
                Warn(Format("infeasible constraint {}: The LHS always takes an integer value, but the constraint "
                            "requires to take a non-integer value. The penalty function will be 0",
                            c));
            } else {
                Warn("the range of the value which LHS of the constraint can take is not large enough and cannot "
                     "handled by `PenaltyFormulation.IntegerVariable. The penalty will be 0");
            }
            return Poly();
        }
    }

    // One value to reach.
    if (IsNear(hi, lo)) {
        // With the target at the bottom of the range, f - m cannot go negative, so no square is
        // needed and the degree stays that of f. The next line mirrors this at the top.
        if (IsNear(lo, m)) return Minus(f, m);
        if (IsNear(hi, M)) return MinusFrom(M, f);
        // Inside the range f can miss on either side, and only the square is positive for both.
        return Square(Minus(f, lo));
    }

    if (IsRelaxation(formulation_)) {
        if (!std::isfinite(lo) || !std::isfinite(hi)) return RelaxWithoutRange(c);
        // Plain Relaxation tries the linear form first only for a nonlinear f, where squaring
        // would raise the degree further.
        const bool linear_first = formulation_ == PenaltyFormulation::LinearRelaxation ||
                                  (formulation_ == PenaltyFormulation::Relaxation && !IsLinear(f));
        if (linear_first) {
            // Works only when the target shares an end with the range. For f in [0, 10] and f <= 4
            // the penalty is f / 4: at most 1 inside the target and above 1 beyond it.
            if (IsNear(lo, m)) return Minus(f, lo) / (hi - lo);
            if (IsNear(hi, M)) return MinusFrom(hi, f) / (hi - lo);
            if (formulation_ == PenaltyFormulation::LinearRelaxation)
                Warn("the linear relaxation method cannot be used in the penalty creation. The quadratic relaxation "
                     "method will be used instead");
        }
        return QuadraticRelaxation(f, lo, hi);
    }

    if (formulation_ == PenaltyFormulation::IntegerVariable && !integer_valued)
        Warn("Inequality constraints for real coefficients polynomials or for real value may not be accurately "
             "represented by integer. Relaxation methods or real value encoding may be useful.");
    if (integer_valued || formulation_ == PenaltyFormulation::IntegerVariable) {
        // Two neighbouring integers need no extra variable: (f - lo)(f - hi) / 2 is 0 at both and
        // 1 at the next integer on either side.
        if (hi - lo <= 1.0000000001 && hi - lo + kZeroTolerance >= 1.0) {
            Poly product = Minus(f, lo) * Minus(f, hi);
            product *= 0.5;
            return product;
        }
        // The new variable can equal any integer in the target, so the square can reach 0 there;
        // for target [0, 4] and f = 6 the least value is 4.
        return SquaredGapToNewVariable(f, VariableType::Integer, lo, hi);
    }
    // Reached by the real-variable formulation, and by Default when f is not integer-valued.
    return SquaredGapToNewVariable(f, VariableType::Real, lo, hi);
}

}  // namespace libzel
