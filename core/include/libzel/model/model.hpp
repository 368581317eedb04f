// An optimisation model: one objective polynomial to minimise and an ordered
// list of constraints.
//
// Invariants:
// 1. The objective pointer is never null (a moved-from model excepted); the
//    polynomial it points to may be shared with Python objects and other
//    models, and is changed in place by += and -= with a polynomial.
// 2. The list holds shared constraints: the same object may stand in it more
//    than once and in other lists and models at the same time. Copies of the
//    record share the objective and the constraint objects.
// 3. Members are destroyed list first, then objective.
//
// No lock: the interpreter lock serialises every caller; only the penalty
// assembly uses the worker pool, and its workers see raw constraint pointers
// only, so no worker ever drops a reference to an object Python may hold.
#pragma once

#include <memory>
#include <vector>

#include "libzel/constraint/constraint.hpp"
#include "libzel/constraint/constraint_list.hpp"
#include "libzel/format.hpp"
#include "libzel/poly/poly.hpp"

namespace libzel {

struct VariableRecord;

class Model {
  public:
    // An empty objective without allocator and no constraints.
    Model();
    Model(Poly &&objective, ConstraintList &&constraints);
    Model(Poly &&objective, const ConstraintList &constraints);
    // A null objective is taken as a new empty polynomial.
    Model(std::shared_ptr<Poly> objective, std::shared_ptr<Constraint> constraint);
    Model(std::shared_ptr<Poly> objective, const ConstraintList &constraints);

    Model(const Model &) = default;
    Model(Model &&) noexcept = default;
    Model &operator=(const Model &) = default;
    Model &operator=(Model &&) noexcept = default;
    ~Model() = default;

    // --- Members ------------------------------------------------------------
    const std::shared_ptr<Poly> &objective() const noexcept { return objective_; }
    void set_objective(std::shared_ptr<Poly> objective);
    ConstraintList &constraints() noexcept { return constraints_; }
    const ConstraintList &constraints() const noexcept { return constraints_; }
    // The copy is made before the old list is released, so a model's own
    // list may be assigned to it.
    void set_constraints(const ConstraintList &constraints);

    // --- Comparison ---------------------------------------------------------
    // The same objective object and equal constraints position by position.
    bool operator==(const Model &other) const;

    // --- Arithmetic in place ------------------------------------------------
    Model &operator+=(const Poly &p);
    Model &operator+=(std::shared_ptr<Constraint> c);
    // `m += m.constraints()` doubles the list.
    Model &operator+=(const ConstraintList &l);
    Model &operator-=(const Poly &p);

    // --- Variables and penalties --------------------------------------------
    // The allocator of the objective and the constraints' left-hand sides, or
    // none when no polynomial has one; two different ones throw
    // std::invalid_argument.
    std::shared_ptr<VariableAllocator> GetAllocator() const;
    // The records of the variables of the objective and the left-hand sides
    // (and, with `with_penalty`, of the weighted penalties, generated first),
    // each once, in ascending id.
    std::vector<const VariableRecord *> GetVariables(bool with_penalty) const;
    // The objective plus every constraint's weighted penalty, one per
    // occurrence in the list. Penalties are generated and cached first.
    Poly CalcUnconstrainedObjectivePoly() const;
    // Both read the model in one stretch that hands no message over: the
    // penalty builds' warnings come out once the reading is done.

  private:
    std::vector<const VariableRecord *> ListVariables(bool with_penalty) const;
    Poly SumWithPenalties() const;

    // Caches every constraint's weighted penalty. Those whose generation may
    // issue an auxiliary variable are made first, serially, in list order, so
    // auxiliary ids and names do not depend on the thread count; the rest run
    // on the worker pool, one task per distinct constraint.
    void ParallelGetPenalty() const;

    std::shared_ptr<Poly> objective_;
    ConstraintList constraints_;
};

// New models; the operand's constraints come after the model's. With a
// polynomial the objective is a new polynomial, otherwise it is shared.
Model operator+(const Model &m, const Poly &p);
Model operator+(const Model &m, std::shared_ptr<Constraint> c);
Model operator+(const Model &m, const ConstraintList &l);
Model operator-(const Model &m, const Poly &p);

// Appends the text of the model: plain ("{}"), repr ("{:r}") or LaTeX ("{:l}").
fmt::appender FormatModel(fmt::appender out, const Model &m, detail::PrintFormat format);

}  // namespace libzel

template <>
struct fmt::formatter<libzel::Model> : libzel::detail::PrintFormatSpec<true> {
    auto format(const libzel::Model &m, format_context &ctx) const -> decltype(ctx.out()) {
        return libzel::FormatModel(ctx.out(), m, form);
    }
};
