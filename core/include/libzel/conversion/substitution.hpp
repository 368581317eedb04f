// Degree reduction by substitution: a product x_i x_j of two Binary variables
// is replaced by a new Binary variable y, and the constraint x_i x_j - y == 0
// keeps y honest. One substitution serves every term that holds its pair;
// pairs are chosen greedily by how many pending terms hold them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "libzel/conversion/conversion_state.hpp"
#include "libzel/model/conversion_options.hpp"

namespace libzel::detail {

struct Substitution {
    IndexType variable;
    // The sum of |contribution| of the terms that use the pair.
    double weight;
};

// The Binary ids and the other ids of a term, both in key order.
struct TermSplit {
    std::vector<IndexType> binary;
    std::vector<IndexType> other;
};

TermSplit SplitTermVariables(const Symbols &key, const Poly &poly);

// The smaller id in the high half.
constexpr std::uint64_t PairKey(IndexType a, IndexType b) {
    return a < b ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a;
}

class SubstitutionManager {
  public:
    using PairCounts = DenseMap<std::uint64_t, std::uint64_t, IdHash>;
    using Substitutions = DenseMap<std::uint64_t, Substitution, IdHash>;

    SubstitutionManager() = default;
    // New variables are issued from, and reduced polynomials built on,
    // `target`; without one, each polynomial's own allocator.
    explicit SubstitutionManager(std::shared_ptr<VariableAllocator> target) : target_(std::move(target)) {}

    // Counts, for every term above `target`, each Binary pair it could give.
    void CountPairs(const Poly &poly, int target);
    void CountTermPairs(const Symbols &key, int target, const Poly &poly);

    // The polynomial with every term above `target` reduced; coefficients
    // are kept. In left-hand-side mode a new substitution weighs |a|,
    // otherwise |a w|.
    Poly ReduceDegree(const Poly &poly, int target, double weight, bool lhs_mode);
    Symbols ReduceTerm(const Symbols &key, const Poly &poly, int target, double a, double w, bool lhs_mode);

    void ApplySubstitutions(std::vector<IndexType> &binary, std::size_t budget, double contribution);
    void CreateSubstitutions(std::vector<IndexType> &binary, std::size_t budget, double contribution,
                             const Poly &poly);

    const PairCounts &pair_counts() const noexcept { return pair_counts_; }
    const Substitutions &substitutions() const noexcept { return substitutions_; }

  private:
    const std::shared_ptr<VariableAllocator> &TargetOf(const Poly &poly) const {
        return target_ ? target_ : poly.allocator();
    }

    std::shared_ptr<VariableAllocator> target_;
    PairCounts pair_counts_;
    Substitutions substitutions_;
};

// The three target degrees: objective, equality and inequality constraints.
using TargetDegrees = std::array<int, 3>;

// Reduces the state; returns one constraint per substitution, in creation
// order.
std::vector<Constraint> ReduceDegreeBySubstitution(ConversionState &state, const Poly &reference,
                                                   const TargetDegrees &targets, double substitution_multiplier,
                                                   bool quadratic_equalities);

// Makes the substitution constraints part of the state.
void AddSubstitutionConstraints(ConversionState &state, std::vector<Constraint> &&constraints);

}  // namespace libzel::detail
