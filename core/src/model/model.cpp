/*
 * Keeps an objective and a list of constraints, edits and combines them, and lists the variables
 * they use. The constructors taking a pointer and the setter replace a null objective with an
 * empty Poly, because the other methods dereference it unchecked. Listing variables first settles
 * on one allocator, then optionally makes the penalties, and only then marks ids and collects
 * records.
 */
#include "libzel/model/model.hpp"

#include <utility>

#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace {

std::shared_ptr<Poly> NonNull(std::shared_ptr<Poly> objective) {
    return objective ? std::move(objective) : std::make_shared<Poly>();
}

// Sets the bit of every variable of `p`; the sparse form is read entry by entry.
void MarkVariables(const Poly &p, std::vector<bool> &seen) {
    // Ids index `seen` unchecked, so it must already cover every id of `p`; a repeated id just
    // sets its bit again.
    for (const auto &[key, coefficient] : p) {
        for (std::uint32_t i = 0; i < key.size(); ++i) seen[key[i]] = true;
    }
}

}  // namespace

Model::Model() : objective_(std::make_shared<Poly>()) {}

Model::Model(Poly &&objective, ConstraintList &&constraints)
    : objective_(std::make_shared<Poly>(std::move(objective))), constraints_(std::move(constraints)) {}

Model::Model(Poly &&objective, const ConstraintList &constraints)
    : objective_(std::make_shared<Poly>(std::move(objective))), constraints_(constraints) {}

// The pointer is kept rather than the Poly copied, so the caller and the model share one
// objective.
Model::Model(std::shared_ptr<Poly> objective, std::shared_ptr<Constraint> constraint)
    : objective_(NonNull(std::move(objective))), constraints_{std::move(constraint)} {}

Model::Model(std::shared_ptr<Poly> objective, const ConstraintList &constraints)
    : objective_(NonNull(std::move(objective))), constraints_(constraints) {}

void Model::set_objective(std::shared_ptr<Poly> objective) { objective_ = NonNull(std::move(objective)); }

// The copy is complete before the swap, so a copy that throws leaves the old list in place. The
// old elements are released at the end of the scope, when the model already holds the new ones.
void Model::set_constraints(const ConstraintList &constraints) {
    ConstraintList copy(constraints);
    constraints_.swap(copy);
}

// Objectives are compared as pointers: two separately made polynomials with equal terms count as
// different.
bool Model::operator==(const Model &other) const {
    return objective_ == other.objective_ && constraints_ == other.constraints_;
}

// Changes the Poly in place, so everyone holding the same pointer sees the new terms.
Model &Model::operator+=(const Poly &p) {
    *objective_ += p;
    return *this;
}

Model &Model::operator+=(std::shared_ptr<Constraint> c) {
    constraints_.push_back(std::move(c));
    return *this;
}

Model &Model::operator+=(const ConstraintList &l) {
    constraints_ += l;
    return *this;
}

Model &Model::operator-=(const Poly &p) {
    *objective_ -= p;
    return *this;
}

// The first allocator found, starting with the objective's, becomes the reference, and a different
// one in a later constraint throws. Polynomials without an allocator are skipped; if none has one,
// the result is null.
std::shared_ptr<VariableAllocator> Model::GetAllocator() const {
    std::shared_ptr<VariableAllocator> allocator = objective_->allocator();
    for (const auto &c : constraints_) {
        const std::shared_ptr<VariableAllocator> &other = c->conditional().left.allocator();
        if (!other) continue;
        if (!allocator) {
            allocator = other;
        } else if (allocator != other) {
            detail::ThrowAllocatorMismatch();
        }
    }
    return allocator;
}

std::vector<const VariableRecord *> Model::GetVariables(bool with_penalty) const {
    // As CalcUnconstrainedObjectivePoly: the builds' warnings wait for the reading's end.
    return RunHoldingMessages([this, with_penalty] { return ListVariables(with_penalty); });
}

std::vector<const VariableRecord *> Model::ListVariables(bool with_penalty) const {
    const std::shared_ptr<VariableAllocator> allocator = GetAllocator();
    if (!allocator) return {};
    if (with_penalty) ParallelGetPenalty();

    // Counted after the penalties, which may have issued auxiliary variables.
    std::vector<bool> seen(allocator->size(), false);
    MarkVariables(*objective_, seen);
    for (const auto &c : constraints_) {
        MarkVariables(c->conditional().left, seen);
        if (with_penalty) MarkVariables(c->GetWeightedPenalty(), seen);
    }
    // Walking the bits gives each variable once, in ascending id order: an objective using ids 3
    // and 0 and a constraint using 3 and 4 yield records 0, 3 and 4. The pointers do not own the
    // records, which stay in the allocator.
    std::vector<const VariableRecord *> records;
    for (std::size_t id = 0; id < seen.size(); ++id) {
        if (seen[id]) records.push_back(&allocator->records()[id]);
    }
    return records;
}

Model operator+(const Model &m, const Poly &p) { return Model(*m.objective() + p, m.constraints()); }

Model operator+(const Model &m, std::shared_ptr<Constraint> c) {
    Model result(m);
    result += std::move(c);
    return result;
}

Model operator+(const Model &m, const ConstraintList &l) {
    Model result(m);
    result += l;
    return result;
}

// Subtracting from a copy leaves the objective of `m` untouched.
Model operator-(const Model &m, const Poly &p) {
    Poly difference(*m.objective());
    difference -= p;
    return Model(std::move(difference), m.constraints());
}

}  // namespace libzel
