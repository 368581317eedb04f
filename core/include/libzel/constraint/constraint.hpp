// One constraint: a shared condition with the estimated range of its
// left-hand side, its penalty polynomials, weight, threshold, label and
// penalty formulation.
//
// Invariants:
// 1. The condition, the range, the threshold and the formulation never
//    change after construction; copies share the condition.
// 2. `penalty` is either the polynomial given at construction or, once
//    asked for, the generated one; it never changes once set, unless a
//    message of its build failed in its sink (a warning that a filter turns
//    into an error) or was dropped: that build failed, as one that throws,
//    and the next request builds again. Copies made after it is set share
//    it.
// 3. `weighted_penalty` is empty or weight x penalty; it is the very penalty
//    object while the weight is within 1e-10 of 1. Every effective weight
//    change empties it.
// 4. The weight is finite and never negative.
//
// The two penalty caches are filled, read and emptied under a lock of the
// constraint, so builds on pool workers may share it; nothing that may call
// the host runs under it (the build's warnings are issued once it is let
// go). A build's failure is known once its messages have gone out, at the
// end of the reading that made it; the next request then builds again, and
// the failed build's polynomials stay as long as the constraint: a reading
// on another thread that began before may still hold them. Generating a
// penalty may issue an auxiliary variable in the allocator of the left-hand
// side, which has no lock: constraints whose penalty may issue one are asked
// on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libzel/constraint/conditional.hpp"
#include "libzel/constraint/penalty_formulation.hpp"
#include "libzel/poly/id_map.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_type.hpp"
#include "libzel/process/fork_stamped_lock.hpp"

namespace libzel {

class Values;

using LhsRange = std::optional<std::pair<double, double>>;

// The left-hand side read as a one-hot group: a sum of Binary variables with
// coefficient 1 (within 1e-10) plus a constant. Not valid when any term has
// another form, or when no variable was found.
struct OneHotForm {
    double constant = 0.0;
    std::vector<std::uint32_t> ids;  // ascending
    bool valid = false;
};

namespace detail {

// What copies of a constraint share, in one allocation: a file of many rows
// holds one per row. The one-hot form is made by whichever build reads it
// first (builds of parallel jobs may share a constraint) and is absent
// until then; the lock guards the penalty caches.
struct SharedCondition {
    explicit SharedCondition(Conditional &&c) : condition(std::move(c)) {}
    SharedCondition(const SharedCondition &) = delete;
    SharedCondition &operator=(const SharedCondition &) = delete;
    ~SharedCondition() { delete one_hot.load(std::memory_order_acquire); }

    Conditional condition;
    std::atomic<const OneHotForm *> one_hot{nullptr};
    ForkStampedLock cache_lock;
};

}  // namespace detail

class Constraint {
  public:
    // The range is estimated from the condition's left-hand side. A penalty
    // may be given (it is then never generated); the threshold defaults to 1
    // for the relaxations and 0 otherwise. Warns when the condition cannot
    // hold anywhere in the range.
    Constraint(Conditional &&conditional, std::shared_ptr<const Poly> penalty, std::string label,
               PenaltyFormulation formulation = PenaltyFormulation::Default,
               std::optional<double> threshold = std::nullopt);
    // The same with the range given (an empty one means unknown).
    Constraint(Conditional &&conditional, LhsRange range, std::shared_ptr<const Poly> penalty, std::string label,
               PenaltyFormulation formulation = PenaltyFormulation::Default,
               std::optional<double> threshold = std::nullopt);
    // From bounds (lower, upper), at least one given: LE, GE, EQ when they
    // agree within 1e-10, else BW. std::invalid_argument when both are absent
    // or lower > upper.
    Constraint(const Poly &left, std::pair<std::optional<double>, std::optional<double>> bounds,
               const Poly &penalty, std::string label, double threshold);

    Constraint(const Constraint &) = default;
    // Leaves `other` without condition, penalties and label.
    Constraint(Constraint &&other) noexcept = default;
    Constraint &operator=(const Constraint &) = default;
    Constraint &operator=(Constraint &&) noexcept = default;
    ~Constraint() = default;

    // --- Fields ---------------------------------------------------------------
    const Conditional &conditional() const noexcept { return shared_->condition; }
    // Empty after the constraint was moved from.
    std::shared_ptr<const Conditional> shared_conditional() const noexcept {
        if (!shared_) return nullptr;
        return std::shared_ptr<const Conditional>(shared_, &shared_->condition);
    }
    LhsRange lhs_range() const noexcept {
        if (!has_lhs_range_) return std::nullopt;
        return std::make_pair(lhs_min_, lhs_max_);
    }
    // The penalty as stored, read under the cache lock: empty until given or
    // generated, and once its build failed (invariant 2).
    std::shared_ptr<const Poly> penalty() const noexcept;
    std::shared_ptr<const Poly> weighted_penalty() const noexcept;
    double weight() const noexcept { return weight_; }
    double threshold() const noexcept { return threshold_; }
    const std::string &label() const noexcept { return label_; }
    PenaltyFormulation penalty_formulation() const noexcept { return formulation_; }

    // A negative or non-finite weight throws std::invalid_argument and changes
    // nothing; one within 1e-10 of the current weight is not taken.
    void SetWeight(double weight);
    void SetLabel(const std::string &label) { label_ = label; }

    // --- Penalties --------------------------------------------------------------
    // Generated and stored on first use; a stored one is read without a
    // hold. A build's warnings run host code, which may change the weight
    // (emptying the cache that the reference points into) or the list the
    // caller walks: call them inside one hold (RunHoldingMessages) around
    // the whole reading.
    const Poly &GetPenalty();
    const Poly &GetWeightedPenalty();
    // A new penalty polynomial by the rules of the condition, the range and
    // the formulation; may issue one auxiliary variable. Stores nothing.
    Poly GeneratePenalty() const;

    // Computed on the first call, then read from the slot; safe to call from
    // several threads at once.
    const OneHotForm &GetOneHotForm() const;

    // --- Queries ------------------------------------------------------------------
    // Same shared condition and penalties, equal range, weight, threshold,
    // label and formulation.
    bool Equals(const Constraint &other) const;
    friend bool operator==(const Constraint &a, const Constraint &b) { return a.Equals(b); }

    // Whether the left-hand side meets the condition under the values (a
    // variable without a value takes its default) or under a table that must
    // hold every variable of the left-hand side. Values of another allocator
    // throw std::invalid_argument.
    bool IsSatisfied(const Values &values) const;
    bool IsSatisfied(const ValueTable &table, const std::shared_ptr<VariableAllocator> &allocator) const;

  private:
    void SetLhsRange(const LhsRange &range) noexcept;
    // Whether a penalty is stored whose build did not fail. Under the cache lock.
    bool HasPenalty() const noexcept;
    // Builds and stores the penalty unless HasPenalty(). Under the cache lock,
    // inside a hold.
    void FillPenalty();
    // Warns when the condition cannot hold anywhere in the range.
    void WarnIfInfeasible() const;

    std::shared_ptr<detail::SharedCondition> shared_;
    // The range without its flag, which sits in the padding after the
    // formulation: a file holds a constraint per row.
    double lhs_min_ = 0.0;
    double lhs_max_ = 0.0;
    std::shared_ptr<const Poly> penalty_;
    std::shared_ptr<const Poly> weighted_penalty_;
    double weight_ = 1.0;
    double threshold_ = 0.0;
    std::string label_;
    PenaltyFormulation formulation_ = PenaltyFormulation::Default;
    bool has_lhs_range_ = false;
    // Whether `penalty_` is the polynomial of a BuiltPenalty (constraint.cpp):
    // a build's that made messages, or one that replaced a failed build's.
    bool penalty_tracked_ = false;
};

// Copies whose weight is multiplied or divided by `x` by the rule of
// SetWeight; the in-place forms change `c` itself, or nothing when they throw.
Constraint operator*(const Constraint &c, double x);
Constraint operator/(const Constraint &c, double x);
Constraint &operator*=(Constraint &c, double x);
Constraint &operator/=(Constraint &c, double x);

// Issues a variable of the allocator and gives it as a polynomial; an
// infinite bound leaves that side unbounded.
Poly MakeVariablePoly(const std::shared_ptr<VariableAllocator> &allocator, VariableType type, double lower,
                      double upper);

namespace detail {

// Whether a polynomial takes only integer values: every coefficient within
// the zero tolerance of an integer and no Real variable.
bool IsIntegerValued(const Poly &f);

}  // namespace detail

}  // namespace libzel
