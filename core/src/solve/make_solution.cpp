/*
 * Turns a solver's answer over intermediate variables into a solution over the model's own
 * variables. The mapping is applied backwards to fill a vector by source id, and the objective and
 * constraints are then evaluated on those values rather than on the solver's. CheckFailedSolves
 * afterwards judges how many solves of a run succeeded.
 */
#include <cmath>
#include <string>

#include "libzel/constraint/conditional.hpp"
#include "libzel/format.hpp"
#include "libzel/poly/evaluate.hpp"
#include "libzel/process/log.hpp"
#include "libzel/solve/solve_one.hpp"

namespace libzel::detail {
namespace {

// Whether the answer gives every variable of `poly` a value. An encoding with
// a missing input has no value itself; evaluating it anyway would warn about
// NaN as if it were out of bounds.
bool HasEveryValue(const Poly &poly, const std::vector<double> &answer) {
    // Infinity counts as missing, like NaN. A polynomial without variables passes, so a source
    // encoded as a constant still gets its value.
    for (const auto &[key, coefficient] : poly) {
        for (IndexType id : key) {
            if (id >= answer.size() || !std::isfinite(answer[id])) return false;
        }
    }
    return true;
}

}  // namespace

Solution MakeSolution(const Values &intermediate, Milliseconds time, const IntermediateMapping &mapping,
                      const Model &model, std::uint32_t num_variables) {
    // Sources that the mapping does not cover, or whose inputs are missing, keep kNoValue.
    std::vector<double> by_id(num_variables, kNoValue);
    const std::vector<double> &answer = intermediate.by_id();
    for (const auto &[source, poly] : mapping.body.encodings) {
        if (source < num_variables && HasEveryValue(poly, answer)) by_id[source] = Evaluate(poly, intermediate);
    }
    mapping.body.ForEachOneToOne([&](IndexType source, IndexType target) {
        // Ids at or above num_variables are dropped, as they would write past by_id.
        if (source >= num_variables) return;
        by_id[source] = target < answer.size() ? answer[target] : kNoValue;
    });

    Solution solution;
    solution.values = Values(mapping.input_allocator, std::move(by_id));
    solution.objective = Evaluate(*model.objective(), solution.values);
    solution.feasible = true;
    for (const auto &constraint : model.constraints()) {
        const Conditional &condition = constraint->conditional();
        if (!condition.IsSatisfiedBy(Evaluate(condition.left, solution.values))) {
            solution.feasible = false;
            // One violated constraint settles feasibility, so the rest are not evaluated.
            break;
        }
    }
    solution.time = time;
    return solution;
}

// Throws if nothing succeeded, but a run of zero solves is no failure. With 3 of 5 succeeding it
// logs 2 cases out of 5 and returns.
void CheckFailedSolves(std::uint64_t num_solves, std::uint64_t succeeded) {
    if (num_solves != 0 && succeeded == 0) throw std::runtime_error("all solves failed");
    if (succeeded < num_solves)
        Log(LogLevel::error, Format("{} cases out of {} solves failed", num_solves - succeeded, num_solves));
}

}  // namespace libzel::detail
