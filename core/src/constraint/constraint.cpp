/*
 * Ties a condition on a polynomial to a penalty polynomial, either supplied by the caller or built
 * when first asked for, and to a weighted version of it. The constructors settle the range of the
 * left-hand side, which then feeds both the infeasibility warning and GeneratePenalty. GetPenalty
 * and GetWeightedPenalty go through FillPenalty, while penalty() and weighted_penalty() report
 * what is stored without building. The stored polynomials are read and replaced under the cache
 * lock of the shared condition, and a weight change drops the weighted one alone.
 */
#include "libzel/constraint/constraint.hpp"

#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "libzel/constraint/range.hpp"
#include "libzel/poly/evaluate.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/values.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace {

// An explicit threshold wins; without one, relaxations get 1.0 because their penalty may be
// positive where the condition holds.
double DefaultThreshold(PenaltyFormulation formulation, std::optional<double> threshold) {
    if (threshold) return *threshold;
    return IsRelaxation(formulation) ? 1.0 : 0.0;
}

// Bounds that agree within the tolerance become an equality on the lower one: (2, 2) gives left ==
// 2, while (0, 3) gives a two-sided condition.
Conditional ConditionFromBounds(const Poly &left, std::optional<double> lower, std::optional<double> upper) {
    if (!lower && !upper) throw std::invalid_argument("at least one of lower or upper must not be None");
    CheckBoundsNotNaN(lower, upper);
    if (!lower) return Conditional(left, ConditionalOperator::LE, *upper);
    if (!upper) return Conditional(left, ConditionalOperator::GE, *lower);
    if (IsNear(*upper, *lower)) return Conditional(left, ConditionalOperator::EQ, *lower);
    return Conditional(left, ConditionalOperator::BW, *lower, *upper);
}

// A generated penalty that needs a record beside it: the track of its build's
// messages, and the polynomials of the failed build it replaced. The
// polynomial comes first in a standard-layout class, so the constraint finds
// the record from the address of the polynomial alone.
struct BuiltPenalty {
    Poly poly;
    std::shared_ptr<const MessageTrack> track;  // empty when the build made no message
    std::vector<std::shared_ptr<const Poly>> replaced;
};
static_assert(std::is_standard_layout_v<BuiltPenalty>);

// Valid only for a polynomial that sits inside a BuiltPenalty, so penalty_tracked_ must be checked
// before the call.
const BuiltPenalty &RecordOf(const Poly &penalty) noexcept {
    return *reinterpret_cast<const BuiltPenalty *>(&penalty);
}

}  // namespace

// A null penalty means it is built on first request. The range is estimated from the stored
// condition, since the parameter has already been moved from.
Constraint::Constraint(Conditional &&conditional, std::shared_ptr<const Poly> penalty, std::string label,
                       PenaltyFormulation formulation, std::optional<double> threshold)
    : shared_(std::make_shared<detail::SharedCondition>(std::move(conditional))),
      penalty_(std::move(penalty)),
      threshold_(DefaultThreshold(formulation, threshold)),
      label_(std::move(label)),
      formulation_(formulation) {
    SetLhsRange(detail::EstimateRange(shared_->condition.left));
    WarnIfInfeasible();
}

// Takes the range from the caller instead of estimating it, for left-hand sides whose limits are
// known more tightly.
Constraint::Constraint(Conditional &&conditional, LhsRange range, std::shared_ptr<const Poly> penalty,
                       std::string label, PenaltyFormulation formulation, std::optional<double> threshold)
    : shared_(std::make_shared<detail::SharedCondition>(std::move(conditional))),
      penalty_(std::move(penalty)),
      threshold_(DefaultThreshold(formulation, threshold)),
      label_(std::move(label)),
      formulation_(formulation) {
    SetLhsRange(range);
    WarnIfInfeasible();
}

// The caller's penalty is copied in, so the bounds serve the satisfaction check and the warning
// rather than a build.
Constraint::Constraint(const Poly &left, std::pair<std::optional<double>, std::optional<double>> bounds,
                       const Poly &penalty, std::string label, double threshold)
    : Constraint(ConditionFromBounds(left, bounds.first, bounds.second), std::make_shared<const Poly>(penalty),
                 std::move(label), PenaltyFormulation::Default, threshold) {}

// Without a range the two limits keep their previous values, so readers must test has_lhs_range_
// first.
void Constraint::SetLhsRange(const LhsRange &range) noexcept {
    has_lhs_range_ = range.has_value();
    if (range) std::tie(lhs_min_, lhs_max_) = *range;
}

void Constraint::WarnIfInfeasible() const {
    if (!has_lhs_range_) return;
    const double min = lhs_min_, max = lhs_max_;
    if (shared_->condition.CanHoldWithin(min, max)) return;
    Warn(Format("infeasible constraint {}: The possible left-hand-side value is {} <= LHS <= {}, and the penalty "
                "function will be 0 if generated",
                shared_->condition, min, max));
}

// Zero is accepted. A change within the tolerance returns early and keeps both the old weight and
// the weighted polynomial already built.
void Constraint::SetWeight(double weight) {
    if (weight < 0) throw std::invalid_argument("penalty weight cannot be set to a negative value");
    if (IsNear(weight, weight_)) return;
    // Weight and weighted polynomial change together under the lock, so a concurrent build cannot
    // store a product made with the old weight.
    std::lock_guard lock(shared_->cache_lock);
    weight_ = weight;
    weighted_penalty_.reset();
}

// Compares the condition and the polynomials by pointer, not by content. Two constraints
// constructed separately from the same polynomial differ, and so do two of which one alone has
// built its penalty.
bool Constraint::Equals(const Constraint &other) const {
    return shared_ == other.shared_ && lhs_range() == other.lhs_range() && penalty_ == other.penalty_ &&
           weighted_penalty_ == other.weighted_penalty_ && weight_ == other.weight_ &&
           threshold_ == other.threshold_ && label_ == other.label_ && formulation_ == other.formulation_;
}

bool Constraint::IsSatisfied(const Values &values) const {
    const Poly &left = shared_->condition.left;
    CheckSameAllocator(values.allocator(), left.allocator());
    return shared_->condition.IsSatisfiedBy(Evaluate(left, values));
}

// A table carries no allocator of its own, so the caller passes the one its ids belong to.
bool Constraint::IsSatisfied(const ValueTable &table, const std::shared_ptr<VariableAllocator> &allocator) const {
    const Poly &left = shared_->condition.left;
    CheckSameAllocator(allocator, left.allocator());
    return shared_->condition.IsSatisfiedBy(EvaluateWithLookup(left, table));
}

// Takes no lock itself: callers hold the cache lock. A penalty whose message track failed counts
// as absent, which makes the next getter build it again.
bool Constraint::HasPenalty() const noexcept {
    if (!penalty_) return false;
    if (!penalty_tracked_) return true;
    const BuiltPenalty &record = RecordOf(*penalty_);
    return !record.track || !record.track->Failed();
}

// The returned pointer shares ownership, so the polynomial outlives a later rebuild. Without
// shared_ there is no lock to take, and the answer is null.
std::shared_ptr<const Poly> Constraint::penalty() const noexcept {
    if (!shared_) return nullptr;
    std::lock_guard lock(shared_->cache_lock);
    return HasPenalty() ? penalty_ : nullptr;
}

std::shared_ptr<const Poly> Constraint::weighted_penalty() const noexcept {
    if (!shared_) return nullptr;
    std::lock_guard lock(shared_->cache_lock);
    return HasPenalty() ? weighted_penalty_ : nullptr;
}

// Call with the cache lock held. The test is repeated here because another thread may have
// finished a build between the getter's two lockings.
void Constraint::FillPenalty() {
    if (HasPenalty()) return;
    // A failed build's polynomials go with the new one.
    std::vector<std::shared_ptr<const Poly>> replaced;
    // Keeping the old polynomials alive in the new record keeps references handed out by the
    // getters usable. At weight 1 both pointers are the same, and it is listed once.
    if (penalty_) replaced.push_back(penalty_);
    if (weighted_penalty_ && weighted_penalty_ != penalty_) replaced.push_back(weighted_penalty_);
    // Must exist before the build starts to see its messages. If GeneratePenalty throws, the
    // stored polynomials are still untouched.
    const TrackMessages tracked;
    Poly built = GeneratePenalty();
    weighted_penalty_.reset();
    if (tracked.track() || !replaced.empty()) {
        auto record =
            std::make_shared<const BuiltPenalty>(BuiltPenalty{std::move(built), tracked.track(), std::move(replaced)});
        // The pointer addresses the polynomial but owns the whole record, which RecordOf later
        // finds at the same address.
        penalty_ = std::shared_ptr<const Poly>(record, &record->poly);
        penalty_tracked_ = true;
    } else {
        penalty_ = std::make_shared<const Poly>(std::move(built));
        penalty_tracked_ = false;
    }
}

// A stored penalty has no message to give: it is read under the lock alone.
// A build runs with its messages held back until the lock is let go
// (RunHoldingMessages): a message runs Python code, which lets other threads
// in, and one of them may be waiting for this lock while it holds the
// interpreter lock.
const Poly &Constraint::GetPenalty() {
    {
        std::lock_guard lock(shared_->cache_lock);
        if (HasPenalty()) return *penalty_;
    }
    return RunHoldingMessages([this]() -> const Poly & {
        std::lock_guard lock(shared_->cache_lock);
        FillPenalty();
        return *penalty_;
    });
}

const Poly &Constraint::GetWeightedPenalty() {
    {
        std::lock_guard lock(shared_->cache_lock);
        if (weighted_penalty_ && HasPenalty()) return *weighted_penalty_;
    }
    return RunHoldingMessages([this]() -> const Poly & {
        std::lock_guard lock(shared_->cache_lock);
        // Must come before the test below, since a rebuild clears the weighted polynomial.
        FillPenalty();
        if (!weighted_penalty_) {
            // A weight of 1 within the tolerance shares the penalty itself instead of storing a
            // scaled copy.
            if (weight_ <= 1.0000000001 && weight_ + kZeroTolerance >= 1.0) {
                weighted_penalty_ = penalty_;
            } else {
                Poly weighted(*penalty_);
                weighted *= weight_;
                weighted_penalty_ = std::make_shared<const Poly>(std::move(weighted));
            }
        }
        return *weighted_penalty_;
    });
}

// Factors accumulate: weight 2 times 3 gives 6. The operand keeps its weight, and a negative
// result throws from SetWeight.
Constraint operator*(const Constraint &c, double x) {
    Constraint copy(c);
    copy.SetWeight(c.weight() * x);
    return copy;
}

Constraint operator/(const Constraint &c, double x) {
    Constraint copy(c);
    copy.SetWeight(c.weight() / x);
    return copy;
}

Constraint &operator*=(Constraint &c, double x) {
    c.SetWeight(c.weight() * x);
    return c;
}

Constraint &operator/=(Constraint &c, double x) {
    c.SetWeight(c.weight() / x);
    return c;
}

Poly MakeVariablePoly(const std::shared_ptr<VariableAllocator> &allocator, VariableType type, double lower,
                      double upper) {
    const IndexType id = allocator->Allocate(type, lower, upper);
    return Poly(allocator, Symbols{id});
}

}  // namespace libzel
