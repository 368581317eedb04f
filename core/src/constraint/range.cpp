/*
 * Estimates the least and greatest value a polynomial can take over the domains of its variables.
 * EstimateRange first records which variable types occur and then chooses: purely binary
 * polynomials get a closed form when linear and otherwise a beam search, run once for the minimum
 * and once for the maximum; purely Ising ones get the constant plus or minus the sum of the
 * absolute coefficients; the rest, constants included, are bounded term by term with interval
 * arithmetic. An empty result means no estimate, and in the beam search NaN says so until
 * EstimateRange converts it.
 */
#include "libzel/constraint/range.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "libzel/poly/id_map.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/log.hpp"

namespace libzel::detail {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::size_t TypeIndex(const Poly &poly, IndexType id) {
    return static_cast<std::size_t>(poly.allocator()->record(id).type);
}

// A factor 0 makes the product 0, also against an infinity.
double Mul0(double a, double b) { return a == 0.0 || b == 0.0 ? 0.0 : a * b; }

struct Interval {
    double low;
    double high;
};

// A missing bound becomes an infinity. Integer bounds are rounded inward to the integers they
// admit: 0.5 and 3.7 give 1 and 3.
Interval Domain(const VariableRecord &r) {
    switch (r.type) {
        case VariableType::Binary: return {0.0, 1.0};
        case VariableType::Ising: return {-1.0, 1.0};
        case VariableType::Integer:
            return {r.lower_bound ? std::ceil(*r.lower_bound) : -kInf,
                    r.upper_bound ? std::floor(*r.upper_bound) : kInf};
        case VariableType::Real: return {r.lower_bound.value_or(-kInf), r.upper_bound.value_or(kInf)};
    }
    return {-kInf, kInf};
}

Interval Span(std::initializer_list<double> values) {
    auto [low, high] = std::minmax(values);
    return {low, high};
}

// Term by term: binary mixed with Ising, integer or real variables, or none.
LhsRange EstimateTermByTerm(const Poly &poly) {
    // Terms are summed as if independent, so the range may be wider than the true one: x * x - x
    // for real x in [0, 1] gives [-1, 1].
    double min = 0.0, max = 0.0;
    for (const auto &[key, c] : poly) {
        Interval term{c, c};
        if (key.size() == 1) {
            const Interval x = Domain(poly.allocator()->record(key[0]));
            term = Span({Mul0(c, x.low), Mul0(c, x.high)});
        } else if (key.size() == 2 && key[0] == key[1]) {
            const Interval x = Domain(poly.allocator()->record(key[0]));
            const double sl = Mul0(x.low, x.low), su = Mul0(x.high, x.high);
            const double top = std::max(sl, su);
            // A square reaches 0 if the domain holds 0, not at an end: x in [-2, 3] has squares 4
            // and 9 at its ends but the range [0, 9].
            const double bottom = x.low <= 0.0 && 0.0 <= x.high ? 0.0 : std::min(sl, su);
            term = Span({Mul0(c, top), Mul0(c, bottom)});
        } else if (key.size() == 2) {
            const Interval x = Domain(poly.allocator()->record(key[0]));
            const Interval y = Domain(poly.allocator()->record(key[1]));
            // A product of two distinct variables has its extremes at the corners: x in [-1, 2]
            // and y in [-3, 4] give 3, -4, -6 and 8, hence [-6, 8].
            term = Span({Mul0(Mul0(c, x.low), y.low), Mul0(Mul0(c, x.low), y.high), Mul0(Mul0(c, x.high), y.low),
                         Mul0(Mul0(c, x.high), y.high)});
        } else if (key.size() > 2) {
            Warn("estimating min and max value for high-order polynomials of integer or real variables is currently "
                 "NOT supported");
            return std::nullopt;
        }
        min += term.low;
        max += term.high;
    }
    // Infinite ends are valid results; NaN, as from adding opposite infinities, is not.
    if (std::isnan(min) || std::isnan(max)) return std::nullopt;
    return std::make_pair(min, max);
}

LhsRange EstimateIsingRange(const Poly &poly) {
    // A product of spins is -1 or 1, so a term adds at most its absolute coefficient either way.
    // The bounds need not be reached: s0 + s1 + s0 * s1 gives [-3, 3], yet its minimum is -1.
    double constant = 0.0, spread = 0.0;
    for (const auto &[key, c] : poly) {
        if (key.empty()) {
            constant = c;
        } else {
            spread += std::abs(c);
        }
    }
    const double min = constant - spread, max = constant + spread;
    if (std::isnan(min) || std::isnan(max)) return std::nullopt;
    return std::make_pair(min, max);
}

// The beam states as flat arrays: state s owns words [s * words, (s + 1) * words)
// of a bit set over the polynomial's variables, renumbered densely.
class Beam {
  public:
    Beam(const Poly &poly, std::size_t width, bool largest_first) : width_(width), largest_first_(largest_first) {
        DenseMap<IndexType, std::uint32_t, IdHash> dense;
        for (const auto &[key, c] : poly) {
            if (key.empty()) {
                constant_ = c;
                continue;
            }
            Term term{{}, c};
            for (IndexType id : key) {
                // The map's size before the insert is the next free number; an id seen before
                // keeps the number it has.
                auto [it, inserted] = dense.try_emplace(id, static_cast<std::uint32_t>(dense.size()));
                term.bits.push_back(it->second);
            }
            terms_.push_back(std::move(term));
        }
        // Rounded up: 64 variables take one word, 65 take two.
        words_ = (dense.size() + 63) / 64;
    }

    double Estimate() {
        // The search starts from one state, the empty set with value 0. A term then doubles the
        // states: one copy leaves it out, the other adds its coefficient and sets its variables to
        // 1.
        states_.assign(words_, 0);
        values_.assign(1, 0.0);
        std::vector<std::uint64_t> next_states;
        std::vector<double> next_values;
        std::vector<std::size_t> order;
        for (const Term &term : terms_) {
            // Fixed before the loop appends, so that a state is not extended twice by the same
            // term.
            const std::size_t n = values_.size();
            for (std::size_t s = 0; s < n; ++s) {
                values_.push_back(values_[s] + term.coefficient);
                // Grown first and copied after: a range of the vector itself
                // may not be inserted into it.
                states_.resize(states_.size() + words_);
                // The value is already pushed, so the new state has number values_.size() - 1. The
                // pointer is taken after the resize, which may move the array.
                std::uint64_t *bits = states_.data() + (values_.size() - 1) * words_;
                std::copy_n(states_.data() + s * words_, words_, bits);
                for (std::uint32_t b : term.bits) bits[b / 64] |= std::uint64_t{1} << (b % 64);
            }
            order.resize(values_.size());
            std::iota(order.begin(), order.end(), std::size_t{0});
            std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
                return Before(values_[a], values_[b]);
            });
            order.resize(std::min(order.size(), width_));
            next_states.clear();
            next_values.clear();
            for (std::size_t s : order) {
                next_values.push_back(values_[s]);
                next_states.insert(next_states.end(), states_.begin() + s * words_,
                                   states_.begin() + (s + 1) * words_);
            }
            std::swap(states_, next_states);
            std::swap(values_, next_values);
        }
        return Check();
    }

  private:
    struct Term {
        std::vector<std::uint32_t> bits;
        double coefficient;
    };

    // Best first; NaN last, so the sort keeps a strict order.
    bool Before(double a, double b) const {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return largest_first_ ? a > b : a < b;
    }

    bool Covers(const std::uint64_t *bits, const Term &term) const {
        for (std::uint32_t b : term.bits) {
            if (!(bits[b / 64] >> (b % 64) & 1)) return false;
        }
        return true;
    }

    // The first state whose value is the polynomial's value at its set.
    double Check() const {
        // A state may cover terms it did not take. Minimizing 2 * x0 * x1 - x0 - x1, the state
        // that took just the two linear terms has value -2, but its set gives 0; the next one, -1
        // with a single variable set, agrees and is returned.
        double estimate = kNaN;
        for (std::size_t s = 0; s < values_.size(); ++s) {
            const std::uint64_t *bits = states_.data() + s * words_;
            double truth = constant_;
            for (const Term &term : terms_) {
                if (Covers(bits, term)) {
                    truth += term.coefficient;
                } else if (!std::isfinite(term.coefficient)) {
                    return kNaN;
                }
            }
            if (std::isnan(truth)) return kNaN;
            // Stored before the test, so that the last state's value is the fallback when no state
            // agrees.
            estimate = values_[s] + constant_;
            if (IsNear(estimate, truth)) return estimate;
        }
        return estimate;
    }

    std::size_t width_;
    bool largest_first_;
    double constant_ = 0.0;
    std::vector<Term> terms_;
    std::size_t words_ = 0;
    std::vector<std::uint64_t> states_;
    // Sums of the coefficients taken, without constant_, best first after a term is done.
    std::vector<double> values_;
};

}  // namespace

DegreeArray GetDegreePerVariableType(const Poly &poly) {
    DegreeArray degrees{0, 0, 0, 0};
    for (const auto &[key, c] : poly) {
        if (key.empty()) continue;
        // A term counts with its full size for the types in it: a product of two binary variables
        // and a spin enters 3 for both types, unless the cap is lower. A type that does not occur
        // stays 0.
        const int d = std::min(static_cast<int>(key.size()), kDegreeCap);
        for (IndexType id : key) {
            int &entry = degrees[TypeIndex(poly, id)];
            entry = std::max(entry, d);
        }
    }
    return degrees;
}

LhsRange EstimateLinearBinaryRange(const Poly &poly) {
    // Needs terms of degree one at most, whose variables can then be chosen freely: 3 - 2 * x + 5
    // * y gives [1, 8].
    double constant = 0.0, negative = 0.0, positive = 0.0;
    for (const auto &[key, c] : poly) {
        if (!std::isfinite(c)) return std::nullopt;
        if (key.empty()) {
            constant = c;
        } else if (c < 0) {
            negative += c;
        } else {
            positive += c;
        }
    }
    return std::make_pair(constant + negative, constant + positive);
}

double EstimateBinaryMin(const Poly &poly, std::size_t width) { return Beam(poly, width, false).Estimate(); }

double EstimateBinaryMax(const Poly &poly, std::size_t width) { return Beam(poly, width, true).Estimate(); }

LhsRange EstimateRange(const Poly &poly) {
    const DegreeArray d = GetDegreePerVariableType(poly);
    const auto only = [&d](VariableType type) {
        for (std::size_t t = 0; t < d.size(); ++t) {
            // The wanted type must occur and the others must not, so a constant matches no type.
            if ((d[t] > 0) != (t == static_cast<std::size_t>(type))) return false;
        }
        return true;
    };
    if (only(VariableType::Binary)) {
        if (d[0] == 1) {
            // A coefficient that is not finite leaves this empty, and the beam search below gets
            // its turn.
            if (LhsRange range = EstimateLinearBinaryRange(poly)) return range;
        }
        const double min = EstimateBinaryMin(poly, kBeamWidth);
        const double max = EstimateBinaryMax(poly, kBeamWidth);
        if (std::isnan(min) || std::isnan(max)) return std::nullopt;
        return std::make_pair(min, max);
    }
    if (only(VariableType::Ising)) return EstimateIsingRange(poly);
    return EstimateTermByTerm(poly);
}

}  // namespace libzel::detail
