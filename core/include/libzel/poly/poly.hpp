// The polynomial value of the whole library.
//
// Invariants:
// 1. At most one form holds the terms: while the shared sparse form is
//    present the term table is empty; otherwise the table holds them.
// 2. In the table no two terms share a key and no coefficient c satisfies
//    -1e-10 <= c <= 1e-10 (infinities and NaN are stored).
// 3. A shared sparse form is never changed in place: an operation that
//    changes the terms leaves it, replaces it, or (sole holder) appends to it.
// 4. Reading (iteration and every const query) never leaves the sparse form,
//    so several threads may read one polynomial at once.
// 5. The allocator may be empty for a polynomial made from a number; sums
//    give it the other operand's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <source_location>
#include <utility>
#include <vector>

#include "libzel/poly/id_map.hpp"
#include "libzel/poly/poly_map.hpp"
#include "libzel/poly/symbols.hpp"

namespace libzel {

class PolyBuilder;
class VariableAllocator;
struct VariableRecord;

namespace detail {
struct QuadCsr;
}  // namespace detail

// Whether VANTREL_TRACE_POLY asks for trace lines; read once per process.
bool IsPolyTraceEnabled();

// Reached from the GoogleTest suite only (defined in tests/cpp/poly), for the
// mechanics that the public operations are made of.
struct PolyTestPeer;

class Poly {
  public:
    using Term = std::pair<Symbols, double>;
    class const_iterator;
    class TermPipeline;

    // --- Construction -------------------------------------------------------
    Poly() noexcept = default;
    explicit Poly(double value);
    Poly(std::shared_ptr<VariableAllocator> allocator, double value);
    Poly(std::shared_ptr<VariableAllocator> allocator, Symbols key);
    Poly(std::shared_ptr<VariableAllocator> allocator, Term term);
    // A polynomial held in a finished sparse form.
    Poly(std::shared_ptr<VariableAllocator> allocator, std::shared_ptr<const detail::QuadCsr> form) noexcept;

    // Adds terms given with their keys as stored; equal keys sum.
    void AddTerms(std::vector<Term> source);
    // Takes `other` when this polynomial has no allocator; refuses a
    // different one.
    void AdoptAllocator(const std::shared_ptr<VariableAllocator> &other);

    // --- Storage ------------------------------------------------------------
    const std::shared_ptr<VariableAllocator> &allocator() const noexcept { return allocator_; }
    const std::shared_ptr<const detail::QuadCsr> &sparse_form() const noexcept { return sparse_; }
    // The term table; empty while the sparse form holds the terms.
    const detail::PolyMapType &terms() const noexcept { return terms_; }
    // The term table, after leaving the sparse form.
    detail::PolyMapType &Expression();
    // A table of the terms without changing this polynomial.
    detail::PolyMapType MaterializeTerms() const;

    // --- Reading ------------------------------------------------------------
    // The term count of either form.
    std::size_t size() const noexcept;
    const_iterator begin() const;
    const_iterator end() const;
    Term FrontTerm() const;

    // --- Queries ------------------------------------------------------------
    int Degree() const;
    explicit operator double() const;
    bool HasConstantTerm() const;
    double GetConstantTerm() const;
    bool IsVariable() const;
    // The records of the distinct variables in order of first occurrence;
    // valid until the allocator grows.
    std::vector<const VariableRecord *> GetVariables() const;
    // Replaces the variables that `values` holds by their numbers; a value
    // that does not fit its variable warns at every occurrence and is used.
    Poly SubstituteValues(const ValueTable &values) const;

    // --- Comparison, within the zero tolerance ------------------------------
    bool operator==(const Poly &other) const;
    bool operator==(double value) const;

    // --- Arithmetic in place ------------------------------------------------
    // Defined in poly_arithmetic.cpp; the operators that make a new
    // polynomial are in poly_arithmetic.hpp, poly_logic.hpp, poly_power.hpp
    // and poly_sum.hpp.
    Poly &operator+=(double value);
    Poly &operator+=(const Poly &other);
    Poly &operator+=(Poly &&other);
    Poly &operator-=(const Poly &other);
    // Negates `other` where it is (no copy) and adds it; `other` is left empty.
    Poly &operator-=(Poly &&other);
    Poly operator-() const;
    Poly &operator*=(double factor);
    Poly &operator*=(const Poly &other);
    Poly &operator*=(Poly &&other);
    // The sparse form is divided when it can be, else the term table, erasing
    // terms that fall within the zero tolerance. A divisor of 0 gives IEEE
    // infinities, which are kept.
    Poly &operator/=(double divisor);

  private:
    friend struct PolyTestPeer;
    friend class PolyBuilder;
    friend Poly operator+(const Poly &a, const Poly &b);
    friend Poly operator+(const Poly &p, double value);
    friend Poly operator-(const Poly &a, const Poly &b);
    friend Poly operator-(double value, Poly &&p);

    // A copy whose term vector has room for `capacity` terms.
    Poly(const Poly &other, std::size_t capacity)
        : allocator_(other.allocator_), terms_(other.terms_, capacity), sparse_(other.sparse_) {}

    // The term table with room for `capacity` terms, after leaving the
    // sparse form.
    detail::PolyMapType &LeaveSparseForm(const std::source_location &where, std::size_t capacity = 0);

    // a + sign * b when each is a table of at most one term.
    static Poly SumOfSmall(const Poly &a, const Poly &b, double sign);

    // Term-by-term addition into the table (poly_terms.cpp).
    void AddTerms(const Poly &source);
    void AddTerms(detail::PolyMapType source);
    template <typename It, typename Take>
    void AddTermRange(It first, It last, Take take);

    // Sums that keep or share a sparse form; false when the forms do not
    // allow it, with nothing changed.
    bool MergeSparseForms(const Poly &other);
    // Adds this polynomial's terms into `other` and becomes the sum.
    void AddIntoAndAdopt(Poly &&other);

    // Element-wise operations on the sparse form; false (and no change) when
    // there is no form or a value would land within the zero tolerance.
    bool ScaleSparseForm(double factor);
    bool NegateSparseForm();
    bool DivideSparseForm(double divisor);
    // Flips every sign: in the sparse form when it allows, else in the table.
    void Negate();

    // Writes terms [first, last) of a polynomial of degree at most two, in
    // storage order, as packed keys and coefficients (defined with the
    // builder).
    static void CopyTermRange(const Poly &poly, std::uint64_t *keys, double *coefficients, IndexType none_id,
                              std::size_t first, std::size_t last);

    std::shared_ptr<VariableAllocator> allocator_;
    detail::PolyMapType terms_;
    std::shared_ptr<const detail::QuadCsr> sparse_;
};

// Reads terms from either form; a sparse-form term is decoded into the
// iterator as it goes.
class Poly::const_iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Term;
    using difference_type = std::ptrdiff_t;
    using pointer = const Term *;
    using reference = const Term &;

    const_iterator() = default;

    reference operator*() const noexcept { return form_ != nullptr ? current_ : *position_; }
    pointer operator->() const noexcept { return &**this; }
    const_iterator &operator++() {
        if (form_ == nullptr) {
            ++position_;
        } else {
            AdvanceSparse();
        }
        return *this;
    }
    const_iterator operator++(int) {
        const_iterator old = *this;
        ++*this;
        return old;
    }
    friend bool operator==(const const_iterator &a, const const_iterator &b) noexcept {
        return a.form_ != nullptr ? a.entry_ == b.entry_ : a.position_ == b.position_;
    }

  private:
    friend class Poly;
    const_iterator(const detail::QuadCsr *form, std::size_t entry);
    explicit const_iterator(const Term *position) noexcept : position_(position) {}
    void AdvanceSparse();
    void LoadSparseEntry();

    const detail::QuadCsr *form_ = nullptr;
    const Term *position_ = nullptr;
    std::size_t entry_ = 0;
    std::size_t row_ = 0;
    Term current_;
};

// Streams terms into a polynomial, hashing each key 32 terms before it is
// inserted so that its bucket is already in cache. The owner drains the
// pipeline before it reads the target or lets the pipeline go; the result
// equals inserting the terms one by one in push order.
class Poly::TermPipeline {
  public:
    static constexpr std::uint32_t kDepth = 32;

    explicit TermPipeline(Poly &target);
    TermPipeline(const TermPipeline &) = delete;
    TermPipeline &operator=(const TermPipeline &) = delete;

    void Push(Term term);
    void Drain();
    // Follows the target to a new place after it has been moved.
    void Retarget(Poly &target) noexcept { target_ = &target; }

  private:
    void InsertSlot(std::uint32_t slot);

    Poly *target_;
    std::array<Term, kDepth> ring_;
    std::array<std::uint64_t, kDepth> hashes_{};
    std::uint32_t head_ = 0;
    std::uint32_t count_ = 0;
};

// The key of the product of two monomials; the variable types come from
// `p`'s allocator (Binary x*x = x, Ising s*s = 1).
Symbols MultiplySymbols(const Symbols &a, const Symbols &b, const Poly &p);

namespace detail {

// std::invalid_argument for operands of two different allocators.
[[noreturn]] void ThrowAllocatorMismatch();

std::vector<Poly::Term> CollectTerms(Poly::const_iterator first, Poly::const_iterator last);

}  // namespace detail
}  // namespace libzel
