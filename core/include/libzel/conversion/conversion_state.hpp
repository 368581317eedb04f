// The working state of one model conversion, shared by its stages.
//
// Invariants:
// 1. Entry i of `constraints` stands for constraint i of the input model;
//    entries after the input's count stand, in order, for
//    `added_constraints`.
// 2. Every degree record is that of its polynomial as it currently is: a
//    zero entry means no variable of that type, and stages skip such
//    polynomials.
// 3. A polynomial that no stage rewrote is still a reference into the input
//    model (or into `added_constraints`, which never moves its elements);
//    the input model is never written.
// 4. `mapping` expresses every input variable replaced so far through the
//    variables of the polynomials as they currently are.
// 5. Every polynomial a stage writes, and every variable it issues, belongs
//    to `allocator` when it is set; it then holds the input allocator's
//    variables under their own ids, so it reads the input polynomials too.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "libzel/constraint/constraint.hpp"
#include "libzel/constraint/range.hpp"
#include "libzel/conversion/intermediate_mapping.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/id_map.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_type.hpp"

namespace libzel {

// An owned polynomial (alternative 0), or a reference to one held elsewhere.
using PolyValRefVariant = std::variant<Poly, std::reference_wrapper<const Poly>>;

namespace detail {

// The polynomial a holder stands for; a holder in no state throws
// std::bad_variant_access.
inline const Poly &PolyOf(const PolyValRefVariant &holder) {
    if (holder.index() == 0) return std::get<0>(holder);
    return std::get<1>(holder).get();
}

enum class ConstraintForm : std::uint8_t { Dropped = 0, Constraint = 1, Penalty = 2 };

// How a polynomial, or the whole model, suits one final variable type; the
// order is meaningful (a model's fit is the largest of its polynomials').
enum class TargetFit : std::int32_t { Fits = 0, NeedsConversion = 1, Impossible = 2 };

struct ConversionFlags {
    bool integer_to_binary = false;
    bool real_to_binary = false;
    bool reduce_degree = false;
    bool binary_to_ising = false;
    bool ising_to_binary = false;
};

struct DegreeDecision {
    bool integer_to_binary = false;
    bool real_to_binary = false;
    bool reduce_degree = false;
    TargetFit binary_fit = TargetFit::Fits;
    TargetFit ising_fit = TargetFit::Fits;
};

struct ConstraintEntry {
    ConstraintForm form = ConstraintForm::Dropped;
    bool is_equality = false;
    bool keeps_constraint = false;
    double weight = 1.0;
    PolyValRefVariant lhs;
    PolyValRefVariant penalty;
    DegreeArray lhs_degrees{};
    DegreeArray penalty_degrees{};
    // Whether `lhs` and `penalty` hold only finite coefficients, as planning
    // found them (see ConversionState::scan_current).
    bool finite = true;
};

// Each Ising variable and its Binary image, both ways, for one conversion;
// the two maps are written together and stay inverse to each other.
struct VariableTypeImages {
    IdTable binary_images;
    IdTable ising_images;
};

struct ConversionState {
    // The working allocator of the stages (invariant 5). The conversion sets
    // a private copy of the input's, so the user's allocator never grows; a
    // stage run on a state without one works in each polynomial's own.
    std::shared_ptr<VariableAllocator> allocator;
    PolyValRefVariant objective;
    DegreeArray objective_degrees{};
    std::vector<ConstraintEntry> constraints;
    IntermediateMappingBody mapping;
    std::deque<Constraint> added_constraints;
    VariableTypeImages images;
    ConversionFlags flags;
    TargetFit binary_fit = TargetFit::Fits;
    TargetFit ising_fit = TargetFit::Fits;
    // What planning's one pass over the polynomials found besides their
    // degrees: the variables they hold (indexed by id over the input
    // allocator) and whether the objective is finite. Valid only while
    // `scan_current`, that is until a stage rewrites a polynomial.
    std::vector<std::uint8_t> used;
    bool objective_finite = true;
    bool scan_current = false;

    // The allocator a stage writes `poly`'s replacement on.
    const std::shared_ptr<VariableAllocator> &TargetOf(const Poly &poly) const {
        return allocator ? allocator : poly.allocator();
    }

    // f(holder, degrees) for the objective, then each entry's left-hand side
    // and penalty, in entry order; this order fixes the ids of new variables.
    template <typename F>
    void ForEachPoly(F &&f) {
        f(objective, objective_degrees);
        for (ConstraintEntry &entry : constraints) {
            f(entry.lhs, entry.lhs_degrees);
            f(entry.penalty, entry.penalty_degrees);
        }
    }

    // Replaces every polynomial that holds a variable of type `checked` by
    // convert(holder), moving the `source` degree into the `target` one.
    template <typename Convert>
    void ConvertPolys(VariableType source, VariableType target, VariableType checked, Convert &&convert) {
        const std::size_t s = VariableTypeIndex(source);
        const std::size_t t = VariableTypeIndex(target);
        const std::size_t k = VariableTypeIndex(checked);
        ForEachPoly([&](PolyValRefVariant &holder, DegreeArray &degrees) {
            if (degrees[k] <= 0) return;
            holder = convert(holder);
            degrees[t] = std::max(degrees[t], degrees[s]);
            degrees[s] = 0;
        });
    }
};

// What the final checks hand back: the intermediate model and its mapping.
struct ConversionOutput {
    Model model;
    IntermediateMappingBody mapping;
};

}  // namespace detail
}  // namespace libzel
