/*
 * Detects models that leave a solver nothing to decide, and words the log messages for those and
 * for failed solves. A model is trivial when its objective is constant and the known range of each
 * constraint's left side already satisfies its condition.
 */
#include "libzel/solve/attempts.hpp"

#include <string>

#include "libzel/constraint/conditional.hpp"
#include "libzel/format.hpp"
#include "libzel/process/log.hpp"

namespace libzel::detail {
namespace {

constexpr double kTolerance = 1e-10;

// A constant is either no terms at all or a single term whose key holds no variable.
bool IsConstant(const Poly &objective) {
    if (objective.size() == 0) return true;
    return objective.size() == 1 && objective.FrontTerm().first.size() == 0;
}

// Whether every value in [min, max] satisfies the condition. No tolerance
// but on equality: a range that merely touches a strict bound does not.
bool HoldsThroughout(const Conditional &c, double min, double max) {
    // For a range of 0 to 3, "at most 3" holds but "less than 3" does not, since 3 can be reached.
    // Equality needs both ends within the tolerance of the right side.
    switch (c.op) {
        case ConditionalOperator::EQ:
            return c.right - kTolerance <= min && min <= c.right + kTolerance && c.right - kTolerance <= max &&
                   max <= c.right + kTolerance;
        case ConditionalOperator::LE: return max <= c.right;
        case ConditionalOperator::GE: return min >= c.right;
        case ConditionalOperator::LT: return max < c.right;
        case ConditionalOperator::GT: return min > c.right;
        case ConditionalOperator::BW: return min >= c.lower && max <= c.right;
    }
    return false;
}

}  // namespace

bool IsTrivialModel(const Model &model) {
    if (!IsConstant(*model.objective())) return false;
    for (const auto &constraint : model.constraints()) {
        const auto &range = constraint->lhs_range();
        // A constraint without a computed range proves nothing, so the model counts as not
        // trivial.
        if (!range || !HoldsThroughout(constraint->conditional(), range->first, range->second)) return false;
    }
    return true;
}

void LogFailedSolve(std::uint64_t attempt, std::string_view what) {
    Log(LogLevel::error, Format("solve {}: RuntimeError: {}", attempt, what));
}

void LogTrivialModel() { Log(LogLevel::warning, std::string(kTrivialModelWarning)); }

}  // namespace libzel::detail
