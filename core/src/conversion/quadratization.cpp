/*
 * Replaces terms of degree three or more by quadratic ones over fresh auxiliary variables.
 * QuadratizeModel applies QuadratizePoly to the objective and the penalties, which in turn hands
 * each long term to the binary or the Ising rule. The result equals the original only at the
 * minimum over the auxiliaries, which suits polynomials to be minimised; the constraints'
 * left-hand sides are left alone.
 */
#include "libzel/conversion/quadratization.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "libzel/constraint/range.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::detail {
namespace {

void Append(TermList &out, std::initializer_list<IndexType> ids, double c) { out.emplace_back(Symbols(ids), c); }

void AppendAsIs(const Symbols &key, double a, TermList &out) { out.emplace_back(key, a); }

}  // namespace

void QuadratizeBinaryTerm(const Symbols &key, double a, VariableAllocator &allocator, TermList &out) {
    const std::uint32_t n = key.size();
    if (n <= 2) return AppendAsIs(key, a, out);
    // One auxiliary is enough here. For n = 3 and a = -2 the terms are -2 x w for each x, plus 4
    // w: three ones give -6 + 4 = -2 at w = 1, and two ones give 0.
    if (a < 0) {
        // a x_1..x_n = min over w of a w (x_1 + .. + x_n - (n - 1)).
        const IndexType w = allocator.Allocate(VariableType::Binary, 1);
        for (IndexType x : key) Append(out, {x, w}, a);
        Append(out, {w}, -(static_cast<double>(n) - 1) * a);
        return;
    }
    const std::uint32_t m = (n - 1) / 2;
    const std::uint32_t h = n / 2;
    const IndexType first = allocator.Allocate(VariableType::Binary, m);
    // The pairs alone overcount, and the auxiliaries take the excess off. For n = 4 and a = 1,
    // four ones give 6 pairs, and w adds -8 + 3 = -5, leaving 1; three ones give 3 - 3 = 0.
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = i + 1; j < n; ++j) Append(out, {key[i], key[j]}, a);
    }
    // Written as l + 2 <= h because h - 2 would wrap around for n = 3, where h is 1 and this loop
    // must not run.
    for (std::uint32_t l = 0; l + 2 <= h; ++l) {
        const IndexType w = first + l;
        for (IndexType x : key) Append(out, {x, w}, -2.0 * a);
        Append(out, {w}, (4.0 * l + 3.0) * a);
    }
    // An odd n uses the last of the m auxiliaries with half the weight; for n = 3 it is the only
    // one.
    if (n % 2 == 1) {
        const IndexType w = first + m - 1;
        for (IndexType x : key) Append(out, {x, w}, -a);
        Append(out, {w}, (static_cast<double>(n) - 2.0) * a);
    }
}

void QuadratizeIsingTerm(const Symbols &key, double a, VariableAllocator &allocator, TermList &out) {
    const std::uint32_t n = key.size();
    if (n <= 2) return AppendAsIs(key, a, out);
    const double c = std::abs(a);
    const bool odd = n % 2 == 1;
    // The sign of `a` and the parity of n select the variant. For n = 4, a negative `a` takes two
    // auxiliaries and a positive one takes one.
    const bool case_a = odd ? a > 0 : a < 0;
    const std::uint32_t m = case_a ? n / 2 : (n - 1) / 2;
    const double sigma = case_a ? c : -c;
    const double d = case_a ? 4.0 : 8.0;
    const double nn = n;
    const double k_const = odd ? c / 2 * (nn * nn - nn)
                               : (case_a ? c / 2 * (nn * nn + nn - 2) : c / 2 * (nn * nn - 3 * nn + 2));
    const IndexType first = allocator.Allocate(VariableType::Ising, m);
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = i + 1; j < n; ++j) Append(out, {key[i], key[j]}, c);
        if (odd) Append(out, {key[i]}, sigma);
    }
    for (std::uint32_t k = 0; k < m; ++k) {
        const IndexType w = first + k;
        for (IndexType s : key) Append(out, {s, w}, -2.0 * c);
        Append(out, {w}, (8.0 * k - 2.0 * nn + d) * c);
    }
    // The constant makes the minimum equal the term itself, not just shifted. For n = 3, a = 1 and
    // all spins at 1: pairs 3, linear 3, auxiliary -8, constant 3, in total 1.
    out.emplace_back(Symbols{}, k_const);
}

Poly QuadratizePoly(const Poly &poly, const std::shared_ptr<VariableAllocator> &target) {
    // New ids come from the target if there is one, yet types are read from the polynomial's own
    // allocator, so the existing ids must be valid in both.
    const std::shared_ptr<VariableAllocator> &issuer = target ? target : poly.allocator();
    TermList terms;
    terms.reserve(poly.size());
    for (const auto &[key, a] : poly) {
        if (key.size() <= 2) {
            terms.emplace_back(key, a);
            continue;
        }
        const VariableAllocator &allocator = *poly.allocator();
        const auto all_of_type = [&](VariableType type) {
            return std::all_of(key.begin(), key.end(), [&](IndexType id) { return allocator.record(id).type == type; });
        };
        if (all_of_type(VariableType::Binary)) {
            QuadratizeBinaryTerm(key, a, *issuer, terms);
        } else if (all_of_type(VariableType::Ising)) {
            QuadratizeIsingTerm(key, a, *issuer, terms);
        } else {
            // Reached by a long term that mixes types or holds integer or real variables; terms of
            // up to two variables pass whatever their types.
            throw std::invalid_argument(
                "Quadratization of a term other than binary-only or Ising-only is not supported");
        }
    }
    PolyBuilder builder(issuer, terms.size());
    for (Poly::Term &term : terms) builder.AddTerm(std::move(term.first), term.second);
    return builder.Build();
}

void QuadratizeModel(ConversionState &state) {
    auto reduce = [&state](PolyValRefVariant &holder, DegreeArray &degrees) {
        // Returning early keeps a referred polynomial as a reference instead of making a copy.
        if (degrees[kBinarySlot] <= 2 && degrees[kIsingSlot] <= 2) return;
        holder = QuadratizePoly(PolyOf(holder), state.allocator);
        // The recorded degrees must follow the rewrite, or later readers would still see the old
        // ones.
        degrees[kBinarySlot] = std::min(degrees[kBinarySlot], 2);
        degrees[kIsingSlot] = std::min(degrees[kIsingSlot], 2);
    };
    reduce(state.objective, state.objective_degrees);
    for (ConstraintEntry &entry : state.constraints) reduce(entry.penalty, entry.penalty_degrees);
}

}  // namespace libzel::detail
