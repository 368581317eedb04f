/*
 * Rejects a solver answer that gives a variable a value outside its domain, by throwing at the
 * first such value. Without chains a position in the answer is the variable id; with chains each
 * node of a variable's chain is checked.
 */
#include <cmath>
#include <stdexcept>

#include "libzel/format.hpp"
#include "libzel/solve/solve_one.hpp"

namespace libzel::detail {
namespace {

void CheckValue(const VariableAllocator &allocator, IndexType id, double value) {
    if (std::isnan(value)) return;  // no value
    const VariableRecord &record = allocator.record(id);
    // Infinity is refused before the domain is asked, so even an unbounded variable cannot take
    // it.
    if (!std::isinf(value) && record.IsValidValue(value)) return;
    throw std::runtime_error(Format("the answer gives {} variable {} the value {}, outside its domain", record.type,
                                    allocator.GetName(id), value));
}

}  // namespace

void CheckAnswerDomains(const std::vector<double> &answer, const VariableAllocator &allocator, const Chains *chains) {
    if (chains == nullptr) {
        for (std::size_t id = 0; id < answer.size() && id < allocator.size(); ++id)
            CheckValue(allocator, static_cast<IndexType>(id), answer[id]);
        return;
    }
    // Nodes outside every chain set no variable: their values are never read.
    for (std::size_t id = 0; id < chains->size() && id < allocator.size(); ++id) {
        // With chain 0 holding nodes 4 and 7, answer[4] and answer[7] must both suit variable 0.
        // Nodes beyond the answer are skipped.
        for (const std::uint32_t node : (*chains)[id]) {
            if (node < answer.size()) CheckValue(allocator, static_cast<IndexType>(id), answer[node]);
        }
    }
}

}  // namespace libzel::detail
