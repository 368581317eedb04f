/*
 * Lowers the degree of polynomials by replacing products of two binary variables with new binary
 * variables. ReduceDegreeBySubstitution first counts the pairs in the terms that are too long,
 * then reduces the objective, the penalties and the constraint left sides with one
 * SubstitutionManager, so a pair replaced once is reused everywhere. Each use adds to the weight
 * of its substitution, and when the reductions are done these weights go into constraints that tie
 * a new variable to its product. AddSubstitutionConstraints then enters those constraints into the
 * state.
 */
#include "libzel/conversion/substitution.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "libzel/constraint/range.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::detail {
namespace {

// A target equal to the cap means that the polynomial is left alone: both counting and reduction
// return at once.
constexpr int kNoLimit = kDegreeCap;

// The id must be present, since erasing the end iterator is undefined. Only the first occurrence
// goes.
void Remove(std::vector<IndexType> &ids, IndexType id) { ids.erase(std::find(ids.begin(), ids.end(), id)); }

bool Holds(const std::vector<IndexType> &ids, IndexType id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

Poly PairTerm(const std::shared_ptr<VariableAllocator> &allocator, IndexType i, IndexType j, double c) {
    return Poly(allocator, Poly::Term(Symbols::Pair(i, j), c));
}

Poly LinearTerm(const std::shared_ptr<VariableAllocator> &allocator, IndexType i, double c) {
    return Poly(allocator, Poly::Term(Symbols{i}, c));
}

// Ties y to the product through x_i x_j - y = 0. With quadratic_equalities the penalty stays an
// empty polynomial, otherwise it is a quadratic one.
Constraint MakeSubstitutionConstraint(const std::shared_ptr<VariableAllocator> &allocator, double multiplier,
                                      bool quadratic_equalities, IndexType i, IndexType j, IndexType y,
                                      double weight) {
    Poly left = PairTerm(allocator, i, j, 1.0) + LinearTerm(allocator, y, -1.0);
    Poly penalty;
    // For (x_i, x_j, y), the values (1, 1, 0) and (1, 0, 1) cost 1, and (0, 0, 1) costs 3.
    if (!quadratic_equalities) {
        // 0 when y = x_i x_j, at least 1 otherwise.
        penalty = PairTerm(allocator, i, j, 1.0) + PairTerm(allocator, i, y, -2.0) + PairTerm(allocator, j, y, -2.0) +
                  LinearTerm(allocator, y, 3.0);
    }
    // The range has to be taken before `left` is moved into the conditional.
    LhsRange range = EstimateRange(left);
    Constraint constraint(Conditional(std::move(left), ConditionalOperator::EQ, 0.0, 0.0), range,
                          std::make_shared<const Poly>(std::move(penalty)), std::string(),
                          PenaltyFormulation::Default, std::nullopt);
    constraint.SetWeight(weight * multiplier);
    return constraint;
}

}  // namespace

// Separates the factors that can be substituted, the binary ones, from those that keep occupying
// degree; both lists keep the order of the key.
TermSplit SplitTermVariables(const Symbols &key, const Poly &poly) {
    TermSplit split;
    const VariableAllocator &allocator = *poly.allocator();
    for (IndexType id : key) {
        (allocator.record(id).type == VariableType::Binary ? split.binary : split.other).push_back(id);
    }
    return split;
}

void SubstitutionManager::CountPairs(const Poly &poly, int target) {
    if (target == kNoLimit) return;
    for (const auto &[key, c] : poly) {
        if (static_cast<int>(key.size()) > target) CountTermPairs(key, target, poly);
    }
}

void SubstitutionManager::CountTermPairs(const Symbols &key, int target, const Poly &poly) {
    const TermSplit split = SplitTermVariables(key, poly);
    const auto &b = split.binary;
    // The number of factors the binary part may keep. A term with one other variable and four
    // binary ones at target 3 has room for 2, and its 6 binary pairs are counted once each.
    const int room = target - static_cast<int>(split.other.size());
    if (room < 0 || room >= static_cast<int>(b.size())) return;
    for (std::size_t i = 0; i < b.size(); ++i) {
        for (std::size_t j = i + 1; j < b.size(); ++j) ++pair_counts_.try_emplace(PairKey(b[i], b[j]), 0).first->second;
    }
}

// Coefficients stay as they are and only the keys shrink. The keys are all reduced before the
// builder is created, so the new variables they use have been allocated by then.
Poly SubstitutionManager::ReduceDegree(const Poly &poly, int target, double weight, bool lhs_mode) {
    std::vector<Poly::Term> terms;
    terms.reserve(poly.size());
    for (const auto &[key, c] : poly) terms.emplace_back(ReduceTerm(key, poly, target, c, weight, lhs_mode), c);
    PolyBuilder builder(TargetOf(poly), terms.size());
    for (Poly::Term &term : terms) builder.AddTerm(std::move(term.first), term.second);
    return builder.Build();
}

Symbols SubstitutionManager::ReduceTerm(const Symbols &key, const Poly &poly, int target, double a, double w,
                                        bool lhs_mode) {
    if (target == kNoLimit || static_cast<int>(key.size()) <= target) return key;
    TermSplit split = SplitTermVariables(key, poly);
    std::vector<IndexType> &b = split.binary;
    // Substitution can shrink the binary part to one variable but no further, and cannot touch the
    // others. Two others and three binary factors fit target 3, but not target 2.
    if (static_cast<int>(split.other.size()) + (b.empty() ? 0 : 1) > target) {
        throw std::invalid_argument("Cannot reduce degree to the required degree by Substitute method");
    }
    // Kept because `b` shrinks below, while the counts to be lowered are those of the pairs the
    // term started with.
    const std::vector<IndexType> original = b;
    const auto budget = static_cast<std::size_t>(target - static_cast<int>(split.other.size()));
    // Existing substitutions are tried first, as they cost no new variable. With a = -3 and w = 2
    // a use contributes 6. For left sides w is passed as 0, so a reuse here adds nothing, while a
    // pair handled by CreateSubstitutions adds |a|. One pass of that method may not suffice: five
    // variables with budget 1 shrink to 3, then 2, then 1.
    ApplySubstitutions(b, budget, std::abs(a * w));
    while (b.size() > budget) CreateSubstitutions(b, budget, lhs_mode ? std::abs(a) : std::abs(a * w), poly);
    // This term no longer waits for any of its pairs.
    for (std::size_t i = 0; i < original.size(); ++i) {
        for (std::size_t j = i + 1; j < original.size(); ++j) {
            auto it = pair_counts_.find(PairKey(original[i], original[j]));
            if (it != pair_counts_.end() && it->second > 0) --it->second;
        }
    }
    std::vector<IndexType> ids = split.other;
    ids.insert(ids.end(), b.begin(), b.end());
    return Symbols::Sorted(ids);
}

// Replaces the first known pair found and starts the scan again, since the list has changed and
// the variable just added may itself belong to a known pair. Stops at the budget or when no pair
// is known, so the caller must still check the size.
void SubstitutionManager::ApplySubstitutions(std::vector<IndexType> &binary, std::size_t budget,
                                             double contribution) {
    while (binary.size() > budget) {
        if (binary.size() == 1 || substitutions_.empty()) return;
        bool applied = false;
        for (std::size_t i = 0; i < binary.size() && !applied; ++i) {
            for (std::size_t j = i + 1; j < binary.size(); ++j) {
                auto it = substitutions_.find(PairKey(binary[i], binary[j]));
                if (it == substitutions_.end()) continue;
                it->second.weight += contribution;
                // Copy both ids before removing, because the first removal shifts the elements
                // that i and j point at.
                const IndexType first = binary[i];
                const IndexType second = binary[j];
                Remove(binary, second);
                Remove(binary, first);
                binary.push_back(it->second.variable);
                applied = true;
                break;
            }
        }
        if (!applied) return;
    }
}

void SubstitutionManager::CreateSubstitutions(std::vector<IndexType> &binary, std::size_t budget,
                                              double contribution, const Poly &poly) {
    std::vector<std::tuple<std::uint64_t, IndexType, IndexType>> candidates;
    candidates.reserve(binary.size() * (binary.size() - 1) / 2);
    for (std::size_t i = 0; i < binary.size(); ++i) {
        for (std::size_t j = i + 1; j < binary.size(); ++j) {
            const IndexType lo = std::min(binary[i], binary[j]);
            const IndexType hi = std::max(binary[i], binary[j]);
            auto it = pair_counts_.find(PairKey(lo, hi));
            // A pair that was not counted, such as one with a variable created by substitution,
            // ranks as 0 and so comes last.
            candidates.emplace_back(it == pair_counts_.end() ? 0 : it->second, lo, hi);
        }
    }
    // The pairs wanted by the most waiting terms come first; ties go to the smaller ids, which
    // makes the choice repeatable.
    std::sort(candidates.begin(), candidates.end(), [](const auto &x, const auto &y) {
        if (std::get<0>(x) != std::get<0>(y)) return std::get<0>(x) > std::get<0>(y);
        return std::make_pair(std::get<1>(x), std::get<2>(x)) < std::make_pair(std::get<1>(y), std::get<2>(y));
    });
    for (const auto &[count, lo, hi] : candidates) {
        if (binary.size() <= budget) return;
        // An earlier candidate of this pass may have used up one of the two variables. New
        // variables are not among the candidates and wait for the next pass.
        if (!Holds(binary, lo) || !Holds(binary, hi)) continue;
        auto existing = substitutions_.find(PairKey(lo, hi));
        IndexType y = 0;
        if (existing != substitutions_.end()) {
            // A pair substituted by an earlier term: reuse its variable.
            existing->second.weight += contribution;
            y = existing->second.variable;
        } else {
            y = TargetOf(poly)->Allocate(VariableType::Binary, 1);
            substitutions_.try_emplace(PairKey(lo, hi), Substitution{y, contribution});
        }
        Remove(binary, hi);
        Remove(binary, lo);
        binary.push_back(y);
    }
}

std::vector<Constraint> ReduceDegreeBySubstitution(ConversionState &state, const Poly &reference,
                                                   const TargetDegrees &targets, double substitution_multiplier,
                                                   bool quadratic_equalities) {
    const int t0 = targets[0];
    // A left side has a limit only while its constraint is kept: targets[1] for equalities,
    // targets[2] for inequalities. The objective and the penalties use targets[0].
    auto target_of = [&](const ConstraintEntry &entry) {
        if (!entry.keeps_constraint) return kNoLimit;
        return entry.is_equality ? targets[1] : targets[2];
    };
    SubstitutionManager manager(state.allocator);
    // Counting covers every polynomial before the first reduction, so that the choice of pairs
    // reflects the whole model and not just the polynomial at hand.
    manager.CountPairs(PolyOf(state.objective), t0);
    for (const ConstraintEntry &entry : state.constraints) manager.CountPairs(PolyOf(entry.lhs), target_of(entry));
    for (const ConstraintEntry &entry : state.constraints) {
        if (entry.penalty_degrees[kBinarySlot] > t0) manager.CountPairs(PolyOf(entry.penalty), t0);
    }

    if (state.objective_degrees[kBinarySlot] > t0) {
        state.objective = manager.ReduceDegree(PolyOf(state.objective), t0, 1.0, false);
        state.objective_degrees[kBinarySlot] = t0;
    }
    for (ConstraintEntry &entry : state.constraints) {
        if (entry.penalty_degrees[kBinarySlot] <= t0) continue;
        entry.penalty = manager.ReduceDegree(PolyOf(entry.penalty), t0, entry.weight, false);
        entry.penalty_degrees[kBinarySlot] = t0;
    }
    // Left sides come last: pairs already replaced in the objective or a penalty are then reused
    // at no extra weight. Reducing them earlier would change the accumulated weights.
    for (ConstraintEntry &entry : state.constraints) {
        const int u = target_of(entry);
        if (entry.lhs_degrees[kBinarySlot] <= u) continue;
        entry.lhs = manager.ReduceDegree(PolyOf(entry.lhs), u, 0.0, true);
        entry.lhs_degrees[kBinarySlot] = u;
    }

    std::vector<Constraint> constraints;
    constraints.reserve(manager.substitutions().size());
    // Runs after all reductions, since weights grow until the last one: contributions of 6 and 1.5
    // with multiplier 2 give a constraint weight of 15. The key packs the two ids, one in the
    // upper 32 bits and one in the lower.
    for (const auto &[pair, substitution] : manager.substitutions()) {
        constraints.push_back(MakeSubstitutionConstraint(state.TargetOf(reference), substitution_multiplier,
                                                         quadratic_equalities,
                                                         static_cast<IndexType>(pair >> 32),
                                                         static_cast<IndexType>(pair), substitution.variable,
                                                         substitution.weight));
    }
    return constraints;
}

void AddSubstitutionConstraints(ConversionState &state, std::vector<Constraint> &&constraints) {
    state.constraints.reserve(state.constraints.size() + constraints.size());
    for (Constraint &constraint : constraints) {
        // The entries below refer to the stored constraint instead of copying it, so
        // added_constraints must keep its elements in place as it grows.
        Constraint &stored = state.added_constraints.emplace_back(std::move(constraint));
        const Poly &penalty = stored.GetPenalty();
        // An empty polynomial or a lone term without variables counts as constant. This is the
        // case for constraints made with quadratic_equalities.
        const bool constant = penalty.size() == 0 || (penalty.size() == 1 && penalty.FrontTerm().first.empty());
        ConstraintEntry &entry = state.constraints.emplace_back();
        entry.form = constant ? ConstraintForm::Constraint : ConstraintForm::Penalty;
        entry.is_equality = true;
        // With this flag off, target_of puts no degree limit on the left side.
        entry.keeps_constraint = false;
        entry.weight = stored.weight();
        entry.lhs = std::cref(stored.conditional().left);
        entry.penalty = std::cref(penalty);
        entry.lhs_degrees = GetDegreePerVariableType(stored.conditional().left);
        entry.penalty_degrees = GetDegreePerVariableType(penalty);
    }
}

}  // namespace libzel::detail
