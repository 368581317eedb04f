// The tests' way to the steps behind Poly's and PolyBuilder's public
// operations, so each step can be checked on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "libzel/poly/poly.hpp"
#include "libzel/poly/poly_builder.hpp"

namespace libzel {

// Forwards static calls to steps of Poly and PolyBuilder and reads two of the builder's flags,
// holding no state and adding no checks. Whatever a step requires of its arguments is therefore up
// to the test that calls it.
struct PolyTestPeer {
    // Poly
    static void AddTerms(Poly &p, const Poly &source) { p.AddTerms(source); }
    // Takes the table by value and moves it on, so a test can give its table away with std::move
    // or pass a copy and keep it.
    static void AddTerms(Poly &p, detail::PolyMapType source) { p.AddTerms(std::move(source)); }
    static bool MergeSparseForms(Poly &p, const Poly &other) { return p.MergeSparseForms(other); }
    static bool ScaleSparseForm(Poly &p, double factor) { return p.ScaleSparseForm(factor); }
    static bool NegateSparseForm(Poly &p) { return p.NegateSparseForm(); }
    static bool DivideSparseForm(Poly &p, double divisor) { return p.DivideSparseForm(divisor); }
    // Results go through raw pointers, so the test must own both output arrays.
    static void CopyTermRange(const Poly &poly, std::uint64_t *keys, double *coefficients, IndexType none_id,
                              std::size_t first, std::size_t last) {
        Poly::CopyTermRange(poly, keys, coefficients, none_id, first, last);
    }

    // PolyBuilder
    static void TryEnableSparseForm(PolyBuilder &b) { b.TryEnableSparseForm(); }
    static void FlushCurrentBuffer(PolyBuilder &b) { b.FlushCurrentBuffer(); }
    static bool buffered(const PolyBuilder &b) { return b.buffered_; }
    static bool decide_at_build(const PolyBuilder &b) { return b.decide_at_build_; }
};

}  // namespace libzel
