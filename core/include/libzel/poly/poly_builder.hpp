// Accumulates many terms into one polynomial.
//
// The builder bets that the result is at most quadratic and uses only
// variables that existed when the bet was made (the speculative sparse form).
// While the bet holds, terms are appended as packed 64-bit keys to flat
// arrays, with no hashing, and the result is built at the end directly as a
// sparse form. When the bet fails the builder moves what it has to the term
// table and goes on there without losing a term.
//
// Invariants:
// - While `speculative_` is set, `result_` holds no term and every term lives
//   in `buffers_`, `held_` or `current_`; `held_` is empty otherwise.
// - `buffered_` is never cleared once set.
// - Every buffer made for this builder gets its variable count and
//   speculative flag at that moment, so a buffer starts sparse exactly when
//   the builder speculated.
//
// A builder belongs to the thread that made it; pool tasks fill buffers of
// their own, which the builder takes over in chunk order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libzel/poly/poly.hpp"
#include "libzel/poly/quad_csr.hpp"

namespace libzel {

// A sequence of polynomials visited in order: a contiguous run, or pointers
// to polynomials stored anywhere.
class PolyRange {
  public:
    PolyRange(std::span<const Poly> polys) noexcept  // NOLINT(google-explicit-constructor)
        : data_(polys.data()), size_(polys.size()), indirect_(false) {}
    PolyRange(std::span<const Poly *const> polys) noexcept  // NOLINT(google-explicit-constructor)
        : data_(polys.data()), size_(polys.size()), indirect_(true) {}
    template <typename Container>
        requires std::is_convertible_v<const Container &, std::span<const Poly>>
    PolyRange(const Container &polys) noexcept  // NOLINT(google-explicit-constructor)
        : PolyRange(std::span<const Poly>(polys)) {}

    std::size_t size() const noexcept { return size_; }
    const Poly &operator[](std::size_t i) const noexcept {
        return indirect_ ? *static_cast<const Poly *const *>(data_)[i] : static_cast<const Poly *>(data_)[i];
    }

  private:
    const void *data_;
    std::size_t size_;
    bool indirect_;
};

class PolyBuilder {
  public:
    // With more variables the sparse form is declined.
    static constexpr std::uint64_t kMaxSparseVariables = std::uint64_t{1} << 24;
    // The sparse form pays off from min(4 n, 2048) terms for n variables.
    static constexpr std::uint64_t kMaxMinPackedTerms = 2048;
    // An estimate from which single terms go through buffers anyway.
    static constexpr std::uint64_t kBufferedEstimate = 65536;
    // A map-form buffer hint from which terms go through a TermPipeline.
    static constexpr std::uint64_t kPipelineHint = 8192;

    // The terms of one thread: packed while sparse, else a polynomial of its own.
    class Buffer {
      public:
        Buffer(std::shared_ptr<VariableAllocator> allocator, std::uint32_t variable_count, bool sparse,
               std::uint64_t expected_terms);
        Buffer(Buffer &&other) noexcept;
        Buffer &operator=(Buffer &&other) noexcept;
        Buffer(const Buffer &) = delete;
        Buffer &operator=(const Buffer &) = delete;
        ~Buffer();

        void AddConstant(double c);
        void AddLinearTerm(IndexType i, double c);
        // Two distinct variables that the sparse form holds are appended
        // here; the rest goes the long way.
        void AddQuadraticTerm(IndexType i, IndexType j, double c) {
            if (i != j && sparse_ && std::max(i, j) < variable_count_) return Append(std::min(i, j), std::max(i, j), c);
            AddOtherQuadraticTerm(i, j, c);
        }
        // values[k] * factor times variables ids[k] and j, in order, as
        // AddQuadraticTerm adds them one by one.
        void AddQuadraticTerms(std::span<const IndexType> ids, IndexType j, std::span<const double> values,
                               double factor);
        void AddTerm(Symbols &&key, double c);
        void AddTerm(const Symbols &key, double c);
        // Terms of a product over `allocator` (may be empty), keys moved out;
        // packed while they fit, without the zero tolerance.
        void AddTerms(std::span<Poly::Term> terms, const std::shared_ptr<VariableAllocator> &allocator);
        void LeaveSparseForm();
        void PrepareMap(std::uint64_t expected);
        // Pushes every pending pipeline term into `poly`.
        void Drain();

        bool sparse() const noexcept { return sparse_; }
        std::uint32_t variable_count() const noexcept { return variable_count_; }
        detail::QuadArray<std::uint64_t> &keys() noexcept { return keys_; }
        detail::QuadArray<double> &coefficients() noexcept { return coefficients_; }
        const detail::QuadArray<std::uint64_t> &keys() const noexcept { return keys_; }
        const detail::QuadArray<double> &coefficients() const noexcept { return coefficients_; }
        // The map-form terms; drain first.
        Poly &poly() noexcept { return poly_; }

      private:
        void Append(std::uint32_t row, std::uint32_t col, double c) {
            keys_.push_back(detail::PackQuadKey(row, col));
            coefficients_.push_back(c);
        }
        void AddOtherQuadraticTerm(IndexType i, IndexType j, double c);
        void AddToMap(Symbols &&key, double c);
        void Release() noexcept;

        std::shared_ptr<VariableAllocator> allocator_;
        std::uint32_t variable_count_;
        bool sparse_;
        std::uint64_t expected_terms_;
        detail::QuadArray<std::uint64_t> keys_;
        detail::QuadArray<double> coefficients_;
        Poly poly_;
        std::unique_ptr<Poly::TermPipeline> pipeline_;
    };

    // --- Construction -------------------------------------------------------
    PolyBuilder(std::shared_ptr<VariableAllocator> allocator, std::uint64_t expected,
                std::source_location location = std::source_location::current());
    explicit PolyBuilder(std::shared_ptr<VariableAllocator> allocator,
                         std::source_location location = std::source_location::current());
    PolyBuilder(const PolyBuilder &) = delete;
    PolyBuilder &operator=(const PolyBuilder &) = delete;
    ~PolyBuilder();

    // --- Adding terms -------------------------------------------------------
    void AddConstant(double c);
    void AddLinearTerm(IndexType i, double c);
    void AddQuadraticTerm(IndexType i, IndexType j, double c) {
        if (current_) return current_->AddQuadraticTerm(i, j, c);
        AddQuadraticTermElsewhere(i, j, c);
    }
    void AddQuadraticTerms(std::span<const IndexType> ids, IndexType j, std::span<const double> values,
                           double factor);
    void AddTerm(Symbols &&key, double c);
    void AddTerm(const Symbols &key, double c);
    void Add(PolyRange polys);
    // One whole polynomial: adopts its allocator when the builder has none
    // (then tries the sparse form again), keeps a sparse form whole, packs
    // the terms of a table of degree at most two, and leaves the sparse form
    // for a term of degree three or a variable issued after the bet.
    void AddPoly(const Poly &p);
    // Terms of a product over `allocator` (may be empty), keys moved out.
    void AddTerms(std::span<Poly::Term> terms, const std::shared_ptr<VariableAllocator> &allocator);
    // A buffer filled by a pool task; make it with this builder's allocator,
    // variable_count() and speculative().
    void AddBuffer(Buffer buffer);
    // Room for `count` more buffers, before a parallel loop hands them over.
    void ReserveBuffers(std::size_t count);

    // Whether a builder made with `expected` terms over `allocator` starts
    // in the speculative sparse form; producers that build a result the
    // builder's way without it ask this to pick the same storage.
    static bool SpeculatesSparseForm(const VariableAllocator *allocator, std::uint64_t expected);

    // --- Result -------------------------------------------------------------
    // Called once; the builder is then only destroyed.
    Poly Build();

    // --- Queries ------------------------------------------------------------
    const std::shared_ptr<VariableAllocator> &allocator() const noexcept { return allocator_; }
    std::uint32_t variable_count() const noexcept { return variable_count_; }
    bool speculative() const noexcept { return speculative_; }

  private:
    friend struct PolyTestPeer;

    // The steps between the speculative sparse form and the term table.
    void TryEnableSparseForm();
    void DeclineSparseForm(std::uint64_t expected);
    void StartBuffer();
    void FlushCurrentBuffer();
    void GiveUpSparseForm();
    void MoveToHashMap(std::string_view reason);
    Poly BuildSparseForm();
    void AddTermToMap(Symbols &&key, double c);
    void Trace(std::string_view action, std::string_view reason, std::uint64_t terms,
               std::uint64_t variables) const;

    // A quadratic term while there is no current buffer.
    void AddQuadraticTermElsewhere(IndexType i, IndexType j, double c);
    // The buffer that single terms go to, or none when they go to `result_`.
    Buffer *TermTarget();
    std::uint64_t PresentVariableCount() const;
    std::uint64_t PackedKeyCount() const;

    std::shared_ptr<VariableAllocator> allocator_;
    std::uint32_t variable_count_ = 0;
    bool speculative_ = false;
    std::vector<Buffer> buffers_;
    std::vector<Poly> held_;
    Poly result_;
    std::uint64_t expected_terms_ = 0;
    std::uint64_t min_packed_terms_ = 0;
    bool decide_at_build_ = false;
    bool buffered_ = false;
    std::optional<Buffer> current_;
    std::source_location location_;
};

}  // namespace libzel
