/*
 * Gives lists of shared constraints their comparison, concatenation, weight scaling and copying.
 * Concatenation passes the same constraint objects on, so a weight changed through one list shows
 * in the other. Scaling into a new list and DeepCopy create separate objects, while in-place
 * scaling changes the shared ones for every holder.
 */
#include "libzel/constraint/constraint_list.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace libzel {
namespace {

// Each entry gets its own copy, so a constraint listed twice at weight 1 and scaled by 2 yields
// two copies of weight 2, where ScaleInPlace would leave it at 4.
template <typename Scale>
ConstraintList ScaledCopies(const ConstraintList &l, Scale scale) {
    ConstraintList result;
    result.reserve(l.size());
    for (const auto &c : l) result.push_back(std::make_shared<Constraint>(*c));
    for (const auto &c : result) c->SetWeight(scale(c->weight()));
    return result;
}

// Runs the weight rule on scratch copies first (a constraint listed twice
// sees its own earlier change), then takes the final weights.
template <typename Scale>
void ScaleInPlace(ConstraintList &l, Scale scale) {
    std::unordered_map<Constraint *, Constraint> scratch;
    for (const auto &c : l) {
        // Copies a constraint at its first appearance only; a repeat finds the scratch copy and
        // scales it further, as in 1, 2, 4.
        auto [it, inserted] = scratch.try_emplace(c.get(), *c);
        it->second.SetWeight(scale(it->second.weight()));
    }
    // Reached only when no scaled weight was rejected, so a negative factor throws before any
    // listed constraint has changed.
    for (auto &[target, scaled] : scratch) target->SetWeight(scaled.weight());
}

}  // namespace

// Order matters, and entries are compared with Constraint::Equals, not by their pointers.
bool operator==(const ConstraintList &a, const ConstraintList &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a[i]->Equals(*b[i])) return false;
    }
    return true;
}

ConstraintList operator+(const ConstraintList &a, const ConstraintList &b) {
    ConstraintList result;
    result.reserve(a.size() + b.size());
    result.insert(result.end(), a.begin(), a.end());
    result.insert(result.end(), b.begin(), b.end());
    return result;
}

ConstraintList operator+(const ConstraintList &a, std::shared_ptr<Constraint> c) {
    ConstraintList result;
    result.reserve(a.size() + 1);
    result.insert(result.end(), a.begin(), a.end());
    result.push_back(std::move(c));
    return result;
}

ConstraintList &operator+=(ConstraintList &l, const ConstraintList &other) {
    // Read once before the loop: when a list is added to itself its size grows with each push, and
    // the loop would not end.
    const std::size_t n = other.size();
    // Grow geometrically: an exact reserve per call makes a loop of `+=` quadratic.
    if (l.capacity() - l.size() < n) l.reserve(std::max(l.size() + n, 2 * l.capacity()));
    // By index: `other` may be `l` itself, whose storage the reserve moved.
    for (std::size_t i = 0; i < n; ++i) l.push_back(other[i]);
    return l;
}

ConstraintList &operator+=(ConstraintList &l, std::shared_ptr<Constraint> c) {
    l.push_back(std::move(c));
    return l;
}

ConstraintList operator*(const ConstraintList &l, double x) {
    return ScaledCopies(l, [x](double w) { return w * x; });
}

ConstraintList operator/(const ConstraintList &l, double x) {
    return ScaledCopies(l, [x](double w) { return w / x; });
}

ConstraintList &operator*=(ConstraintList &l, double x) {
    ScaleInPlace(l, [x](double w) { return w * x; });
    return l;
}

ConstraintList &operator/=(ConstraintList &l, double x) {
    ScaleInPlace(l, [x](double w) { return w / x; });
    return l;
}

ConstraintList DeepCopy(const ConstraintList &l) {
    ConstraintList result;
    result.reserve(l.size());
    for (const auto &c : l) result.push_back(std::make_shared<Constraint>(*c));
    return result;
}

}  // namespace libzel
