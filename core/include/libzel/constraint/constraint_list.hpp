// An ordered list of shared constraints: one constraint may sit in several
// lists (and models) at once, and a weight set through any holder is seen
// by all. Only scaling into a new list and deep copies copy constraints; a
// copy shares the condition and the penalty polynomials.
#pragma once

#include <memory>
#include <vector>

#include "libzel/constraint/constraint.hpp"

namespace libzel {

class ConstraintList : public std::vector<std::shared_ptr<Constraint>> {
  public:
    using std::vector<std::shared_ptr<Constraint>>::vector;

    // Appends a new shared constraint that takes `constraint` over.
    void AppendMoved(Constraint &&constraint) { push_back(std::make_shared<Constraint>(std::move(constraint))); }
};

// Same length and equal constraints (Constraint::Equals) position by position.
bool operator==(const ConstraintList &a, const ConstraintList &b);

ConstraintList operator+(const ConstraintList &a, const ConstraintList &b);
ConstraintList operator+(const ConstraintList &a, std::shared_ptr<Constraint> c);
// `l += l` doubles the list.
ConstraintList &operator+=(ConstraintList &l, const ConstraintList &other);
ConstraintList &operator+=(ConstraintList &l, std::shared_ptr<Constraint> c);

// New lists of copies with every weight multiplied or divided by `x`.
ConstraintList operator*(const ConstraintList &l, double x);
ConstraintList operator/(const ConstraintList &l, double x);
// The shared constraints themselves, element by element (a constraint listed
// twice is scaled twice). Every new weight is checked before any is set, so a
// refused factor changes nothing.
ConstraintList &operator*=(ConstraintList &l, double x);
ConstraintList &operator/=(ConstraintList &l, double x);

// A new list holding a copy of every constraint, one per position.
ConstraintList DeepCopy(const ConstraintList &l);

}  // namespace libzel
