/*
 * Collects terms and turns them into one polynomial, choosing between the packed sparse form and
 * the hash map. While speculative_ is set, terms are appended to a buffer as 64-bit keys with
 * parallel coefficients, and addends already in sparse form are held whole. A term that cannot be
 * packed sends its buffer, and later the builder, to the hash map. Build() flushes the current
 * buffer, settles the choice and merges what was collected. variable_count_ is fixed when
 * speculation starts and doubles as the none id of the packed keys.
 */
#include "libzel/poly/poly_builder.hpp"

#include <algorithm>
#include <utility>

#include "libzel/format.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/log.hpp"
#include "term_table.hpp"

namespace libzel {
namespace {

// Inserts, or adds into the existing term and erases it when the sum lands
// within the zero tolerance.
void AddTermToTable(Poly &poly, Symbols &&key, double c) {
    // The key must already be reduced, since no variable types are looked up here. Expression()
    // also takes the polynomial out of the sparse form if it was in it.
    if (IsWithinZeroTolerance(c)) return;
    detail::PolyMapType &table = poly.Expression();
    auto [it, inserted] = table.try_emplace(std::move(key), c);
    if (!inserted) detail::AddIntoTerm(table, it, c);
}

// The monomial key of a packed entry.
Symbols UnpackKey(std::uint64_t key, std::uint32_t none_id) {
    const std::uint32_t row = detail::QuadKeyRow(key), col = detail::QuadKeyColumn(key);
    // With none_id 5, (1, 3) is a product, (5, 3) the linear term of 3 and (5, 5) the constant.
    if (row != none_id) return Symbols::Pair(row, col);
    if (col != none_id) return Symbols{col};
    return Symbols();
}

std::uint64_t MinPackedTerms(std::uint64_t variables) {
    // Four terms per variable up to a fixed cap: 10 variables ask for 40 terms if the cap is not
    // lower.
    return std::min(4 * variables, PolyBuilder::kMaxMinPackedTerms);
}

}  // namespace

// --- Buffer ----------------------------------------------------------------

PolyBuilder::Buffer::Buffer(std::shared_ptr<VariableAllocator> allocator, std::uint32_t variable_count, bool sparse,
                            std::uint64_t expected_terms)
    : allocator_(std::move(allocator)),
      variable_count_(variable_count),
      sparse_(sparse),
      expected_terms_(expected_terms) {
    // keys_[k] and coefficients_[k] together make one entry, so both arrays have to grow and
    // shrink in step.
    if (sparse_) {
        keys_.reserve(expected_terms_);
        coefficients_.reserve(expected_terms_);
    } else {
        PrepareMap(expected_terms_);
    }
}

// The pipeline refers to `poly_` by address, so it follows the move.
PolyBuilder::Buffer::Buffer(Buffer &&other) noexcept
    : allocator_(std::move(other.allocator_)),
      variable_count_(other.variable_count_),
      sparse_(other.sparse_),
      expected_terms_(other.expected_terms_),
      keys_(std::move(other.keys_)),
      coefficients_(std::move(other.coefficients_)),
      poly_(std::move(other.poly_)),
      pipeline_(std::move(other.pipeline_)) {
    if (pipeline_) pipeline_->Retarget(poly_);
}

PolyBuilder::Buffer &PolyBuilder::Buffer::operator=(Buffer &&other) noexcept {
    if (this != &other) {
        // The old pipeline refers to poly_, which is about to be replaced, so it goes first. Its
        // pending terms belong to the content being overwritten and are dropped with it.
        pipeline_.reset();
        allocator_ = std::move(other.allocator_);
        variable_count_ = other.variable_count_;
        sparse_ = other.sparse_;
        expected_terms_ = other.expected_terms_;
        keys_ = std::move(other.keys_);
        coefficients_ = std::move(other.coefficients_);
        poly_ = std::move(other.poly_);
        pipeline_ = std::move(other.pipeline_);
        if (pipeline_) pipeline_->Retarget(poly_);
    }
    return *this;
}

// Pending pipeline terms are not inserted: the polynomial goes with them.
PolyBuilder::Buffer::~Buffer() = default;

// Needed before poly_ is read or changed directly, because terms pushed into the pipeline may not
// have reached the table yet. It does nothing when there is no pipeline.
void PolyBuilder::Buffer::Drain() {
    if (pipeline_) pipeline_->Drain();
}

void PolyBuilder::Buffer::PrepareMap(std::uint64_t expected) {
    detail::PolyMapType &table = poly_.Expression();
    if (allocator_) poly_.AdoptAllocator(allocator_);
    table.reserve(expected);
    // Only large expected counts get a pipeline. One that exists already is drained before it is
    // replaced, so that its pending terms are not lost.
    if (expected >= kPipelineHint) {
        Drain();
        pipeline_ = std::make_unique<Poly::TermPipeline>(poly_);
    }
}

void PolyBuilder::Buffer::AddToMap(Symbols &&key, double c) {
    if (pipeline_) {
        pipeline_->Push({std::move(key), c});
    } else {
        AddTermToTable(poly_, std::move(key), c);
    }
}

void PolyBuilder::Buffer::AddConstant(double c) {
    // The none id in both halves marks the constant. On the hash map the pipeline is drained
    // first, because the addition changes poly_ without going through it.
    if (sparse_) return Append(variable_count_, variable_count_, c);
    Drain();
    poly_ += c;
}

void PolyBuilder::Buffer::AddLinearTerm(IndexType i, double c) {
    // An id equal to variable_count_ would read back as the none id: with 5 variables, packing id
    // 5 as a linear term would turn it into the constant. Ids from there on therefore make the
    // buffer leave the sparse form.
    if (sparse_ && i < variable_count_) return Append(variable_count_, i, c);
    if (sparse_) LeaveSparseForm();
    AddToMap(Symbols{i}, c);
}

void PolyBuilder::Buffer::AddOtherQuadraticTerm(IndexType i, IndexType j, double c) {
    // A square is reduced by type before anything is packed, so the allocator must be set when i
    // equals j. Integer and real squares stay as the pair (i, i).
    if (i == j) {
        switch (allocator_->record(i).type) {
            case VariableType::Ising: return AddConstant(c);        // s*s = 1
            case VariableType::Binary: return AddLinearTerm(i, c);  // x*x = x
            case VariableType::Integer:
            case VariableType::Real: break;
        }
    }
    // The smaller id goes first, so the products of 3 with 1 and of 1 with 3 share the key (1, 3).
    if (sparse_ && std::max(i, j) < variable_count_) return Append(std::min(i, j), std::max(i, j), c);
    if (sparse_) LeaveSparseForm();
    AddToMap(Symbols::Pair(i, j), c);
}

// Packs a leading run of ids straight into the arrays and leaves the rest to AddQuadraticTerm.
// `values` must be at least as long as `ids`. With ids {0, 1, 2, 3}, j = 2 and 5 variables, (0, 2)
// and (1, 2) are written directly, then the square of 2 stops the run and the last two ids go one
// by one.
void PolyBuilder::Buffer::AddQuadraticTerms(std::span<const IndexType> ids, IndexType j,
                                            std::span<const double> values, double factor) {
    std::size_t k = 0;
    if (sparse_ && j < variable_count_) {
        const std::size_t at = keys_.size();
        keys_.resize(at + ids.size());
        coefficients_.resize(at + ids.size());
        std::uint64_t *keys = keys_.data() + at;
        double *coefficients = coefficients_.data() + at;
        for (; k < ids.size(); ++k) {
            const IndexType i = ids[k];
            if (i == j || i >= variable_count_) break;
            keys[k] = detail::PackQuadKey(std::min(i, j), std::max(i, j));
            coefficients[k] = values[k] * factor;
        }
        // The arrays were grown for the whole span, so the unwritten tail is cut off before the
        // loop below appends behind it.
        keys_.resize(at + k);
        coefficients_.resize(at + k);
    }
    for (; k < ids.size(); ++k) AddQuadraticTerm(ids[k], j, values[k] * factor);
}

void PolyBuilder::Buffer::AddTerm(Symbols &&key, double c) {
    if (sparse_ && key.size() <= 2) {
        // Ids in a key ascend, so testing the last one covers the whole key. The key is taken as
        // already reduced: unlike AddQuadraticTerm, this does not look at types for a repeated id.
        const IndexType largest = key.empty() ? 0 : key[key.size() - 1];
        if (largest < variable_count_) {
            switch (key.size()) {
                case 0: return Append(variable_count_, variable_count_, c);
                case 1: return Append(variable_count_, key[0], c);
                default: return Append(key[0], key[1], c);
            }
        }
    }
    if (sparse_) LeaveSparseForm();
    AddToMap(std::move(key), c);
}

void PolyBuilder::Buffer::AddTerm(const Symbols &key, double c) { AddTerm(Symbols(key), c); }

void PolyBuilder::Buffer::AddTerms(std::span<Poly::Term> terms, const std::shared_ptr<VariableAllocator> &allocator) {
    std::size_t k = 0;
    if (sparse_) {
        for (; k < terms.size(); ++k) {
            const Symbols &key = terms[k].first;
            if (key.size() > 2 || (!key.empty() && key[key.size() - 1] >= variable_count_)) break;
            switch (key.size()) {
                case 0: Append(variable_count_, variable_count_, terms[k].second); break;
                case 1: Append(variable_count_, key[0], terms[k].second); break;
                default: Append(key[0], key[1], terms[k].second); break;
            }
        }
        if (k == terms.size()) return;
        // The terms before k are already packed and get replayed into the map here; the loop at
        // the end continues from k, so no term is lost or added twice.
        LeaveSparseForm();
    }
    if (allocator) {
        if (!allocator_) {
            allocator_ = allocator;
            poly_.AdoptAllocator(allocator_);
        } else if (allocator_ != allocator) {
            detail::ThrowAllocatorMismatch();
        }
    }
    // Keys are moved out of the caller's span, so its terms should not be read again afterwards.
    for (; k < terms.size(); ++k) AddToMap(std::move(terms[k].first), terms[k].second);
}

// Replays the packed entries into the hash map in the order they came, where entries with equal
// keys meet. variable_count_ is left unchanged because it is still the none id needed to decode
// them.
void PolyBuilder::Buffer::LeaveSparseForm() {
    sparse_ = false;
    detail::QuadArray<std::uint64_t> keys = std::move(keys_);
    detail::QuadArray<double> coefficients = std::move(coefficients_);
    keys_ = {};
    coefficients_ = {};
    // The estimate may be below what was really packed, so the larger number sizes the table.
    PrepareMap(std::max<std::uint64_t>(expected_terms_, keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) AddToMap(UnpackKey(keys[i], variable_count_), coefficients[i]);
}

// --- Builder ---------------------------------------------------------------

PolyBuilder::PolyBuilder(std::shared_ptr<VariableAllocator> allocator, std::uint64_t expected,
                         std::source_location location)
    : allocator_(std::move(allocator)), result_(allocator_, 0.0), expected_terms_(expected), location_(location) {
    if (SpeculatesSparseForm(allocator_.get(), expected)) {
        // The count is frozen here. Variables created later may have ids that no longer fit, which
        // the buffers and AddPoly() check for.
        variable_count_ = static_cast<std::uint32_t>(PresentVariableCount());
        speculative_ = true;
    }
    // A small, non-speculative builder has no buffer at all: its terms go directly into result_,
    // which is reserved for them on the next line.
    buffered_ = expected >= kBufferedEstimate || speculative_;
    if (!buffered_) result_.Expression().reserve(expected);
    if (!speculative_) DeclineSparseForm(expected);
}

PolyBuilder::PolyBuilder(std::shared_ptr<VariableAllocator> allocator, std::source_location location)
    : allocator_(std::move(allocator)),
      result_(allocator_, 0.0),
      decide_at_build_(true),
      buffered_(true),
      location_(location) {
    // Without an estimate the packed form is tried at once and judged in Build() by the number of
    // entries collected. If there is no allocator yet, decide_at_build_ stays set and AddPoly()
    // tries again when an addend brings one.
    TryEnableSparseForm();
}

PolyBuilder::~PolyBuilder() = default;

bool PolyBuilder::SpeculatesSparseForm(const VariableAllocator *allocator, std::uint64_t expected) {
    const std::uint64_t n = allocator ? allocator->size() : 0;
    return n >= 1 && n <= kMaxSparseVariables && expected >= MinPackedTerms(n);
}

std::uint64_t PolyBuilder::PresentVariableCount() const { return allocator_ ? allocator_->size() : 0; }

// Counts entries before equal keys are merged, and only in finished buffers. The current buffer
// has to be flushed first for its entries to count.
std::uint64_t PolyBuilder::PackedKeyCount() const {
    std::uint64_t total = 0;
    for (const auto &b : buffers_) total += b.keys().size();
    return total;
}

void PolyBuilder::Trace(std::string_view action, std::string_view reason, std::uint64_t terms,
                        std::uint64_t variables) const {
    if (!IsPolyTraceEnabled()) return;
    Log(LogLevel::debug, Format("PolyBuilder {}: {} ({} terms, {} variables) from {}:{} in {}", action, reason,
                                terms, variables, location_.file_name(), location_.line(),
                                location_.function_name()));
}

// Only reports why the sparse form was not chosen; the decision has been made by the caller.
void PolyBuilder::DeclineSparseForm(std::uint64_t expected) {
    const std::uint64_t n = PresentVariableCount();
    if (!allocator_) {
        Trace("declined the sparse form", "no variable allocator", expected, 0);
    } else if (n == 0) {
        Trace("declined the sparse form", "no variable", expected, 0);
    } else if (n > kMaxSparseVariables) {
        Trace("declined the sparse form", "too many variables", expected, n);
    } else {
        Trace("declined the sparse form", "too few terms for the variable count", expected, n);
    }
}

void PolyBuilder::TryEnableSparseForm() {
    if (!allocator_) return;
    const std::uint64_t n = PresentVariableCount();
    // An existing buffer was started while speculative_ was false, so it already works on the hash
    // map and cannot join a packed build. Clearing decide_at_build_ stops further attempts.
    if (n == 0 || n > kMaxSparseVariables || !buffers_.empty() || current_) {
        decide_at_build_ = false;
        const char *reason = n == 0                    ? "no variable"
                             : n > kMaxSparseVariables ? "too many variables"
                                                       : "a term is already on the hash map";
        Trace("declined the sparse form", reason, result_.size(), n);
        return;
    }
    variable_count_ = static_cast<std::uint32_t>(n);
    speculative_ = true;
    min_packed_terms_ = MinPackedTerms(n);
    if (result_.size() == 0) return;
    // Only a constant can be there: a polynomial without allocator has no variable.
    Poly taken = std::exchange(result_, Poly(allocator_, 0.0));
    // variable_count_ and speculative_ have to be set before this call, since the new buffer takes
    // its mode and its none id from them.
    StartBuffer();
    auto &keys = current_->keys();
    auto &coefficients = current_->coefficients();
    const std::size_t at = keys.size();
    keys.resize(at + taken.size());
    coefficients.resize(at + taken.size());
    Poly::CopyTermRange(taken, keys.data() + at, coefficients.data() + at, variable_count_, 0, taken.size());
}

// Emplacing destroys a buffer that is already there, so each caller first makes sure that there is
// none.
void PolyBuilder::StartBuffer() { current_.emplace(allocator_, variable_count_, speculative_, expected_terms_); }

// A null result tells the caller to add straight to result_. The pointer refers to current_ and
// ends with it when the buffer is flushed.
PolyBuilder::Buffer *PolyBuilder::TermTarget() {
    if (!current_ && buffered_) StartBuffer();
    return current_ ? &*current_ : nullptr;
}

void PolyBuilder::AddTermToMap(Symbols &&key, double c) { AddTermToTable(result_, std::move(key), c); }

void PolyBuilder::AddConstant(double c) {
    if (Buffer *b = TermTarget()) return b->AddConstant(c);
    AddTermToMap(Symbols(), c);
}

void PolyBuilder::AddLinearTerm(IndexType i, double c) {
    if (Buffer *b = TermTarget()) return b->AddLinearTerm(i, c);
    AddTermToMap(Symbols{i}, c);
}

void PolyBuilder::AddQuadraticTermElsewhere(IndexType i, IndexType j, double c) {
    if (Buffer *b = TermTarget()) return b->AddQuadraticTerm(i, j, c);
    // Without a buffer the same reduction is done here: for id 3, a binary square becomes the key
    // {3}, an Ising square the empty key, and the other types keep (3, 3).
    if (i != j) return AddTermToMap(Symbols::Pair(i, j), c);
    switch (allocator_->record(i).type) {
        case VariableType::Ising: return AddTermToMap(Symbols(), c);
        case VariableType::Binary: return AddTermToMap(Symbols{i}, c);
        case VariableType::Integer:
        case VariableType::Real: return AddTermToMap(Symbols::Pair(i, i), c);
    }
}

void PolyBuilder::AddQuadraticTerms(std::span<const IndexType> ids, IndexType j, std::span<const double> values,
                                    double factor) {
    if (Buffer *b = TermTarget()) return b->AddQuadraticTerms(ids, j, values, factor);
    for (std::size_t k = 0; k < ids.size(); ++k) AddQuadraticTerm(ids[k], j, values[k] * factor);
}

void PolyBuilder::AddTerm(Symbols &&key, double c) {
    if (Buffer *b = TermTarget()) return b->AddTerm(std::move(key), c);
    AddTermToMap(std::move(key), c);
}

void PolyBuilder::AddTerm(const Symbols &key, double c) { AddTerm(Symbols(key), c); }

void PolyBuilder::AddTerms(std::span<Poly::Term> terms, const std::shared_ptr<VariableAllocator> &allocator) {
    if (Buffer *b = TermTarget()) return b->AddTerms(terms, allocator);
    if (allocator) result_.AdoptAllocator(allocator);
    for (Poly::Term &t : terms) AddTermToMap(std::move(t.first), t.second);
}

void PolyBuilder::AddPoly(const Poly &p) {
    if (p.allocator()) {
        if (!allocator_) {
            allocator_ = p.allocator();
            result_.AdoptAllocator(allocator_);
        } else if (allocator_ != p.allocator()) {
            detail::ThrowAllocatorMismatch();
        }
    }
    // Covers a builder created without an allocator that has just received one from this addend.
    if (!speculative_ && decide_at_build_ && allocator_) TryEnableSparseForm();
    if (speculative_) {
        // A sparse form holds at most products of two ids, so Degree(), which walks all terms of a
        // table, is called only for the other addends.
        if (!p.sparse_form() && p.Degree() > 2) {
            MoveToHashMap("an addend of degree three or higher");
        } else if (PresentVariableCount() > variable_count_) {
            MoveToHashMap("the variable count grew");
        }
    }
    if (!speculative_) {
        result_ += p;
        return;
    }
    if (p.size() == 0) return;
    if (p.sparse_form()) {
        // Held addends are not unpacked. BuildSparseForm() merges them in a single pass at the end
        // instead of once per addend.
        held_.push_back(p);
        return;
    }
    if (!current_) StartBuffer();
    auto &keys = current_->keys();
    auto &coefficients = current_->coefficients();
    const std::size_t at = keys.size();
    keys.resize(at + p.size());
    coefficients.resize(at + p.size());
    // CopyTermRange packs at most two ids per key; the degree check above guarantees that no term
    // here has more.
    Poly::CopyTermRange(p, keys.data() + at, coefficients.data() + at, variable_count_, 0, p.size());
}

void PolyBuilder::ReserveBuffers(std::size_t count) { buffers_.reserve(buffers_.size() + count); }

// Keeps the finished buffers in the builder's own mode: packed while speculative_ is set, on the
// hash map otherwise. BuildSparseForm() reads only their packed arrays and the other road in
// Build() only their polynomials, so a buffer in the wrong mode would have its terms ignored.
void PolyBuilder::AddBuffer(Buffer buffer) {
    if (speculative_ && !buffer.sparse()) {
        MoveToHashMap("a buffer holds a term of degree three or higher");
    } else if (!speculative_ && buffer.sparse()) {
        buffer.LeaveSparseForm();
    }
    buffers_.push_back(std::move(buffer));
}

void PolyBuilder::FlushCurrentBuffer() {
    if (!current_) return;
    Buffer buffer = std::move(*current_);
    current_.reset();
    AddBuffer(std::move(buffer));
}

// result_ has no terms while speculative_ is set, so overwriting it loses nothing. A packed
// current buffer is not included: it stays in use and is converted by AddBuffer() when it is
// flushed.
void PolyBuilder::MoveToHashMap(std::string_view reason) {
    // With nothing collected the result starts as an empty table: an empty
    // sparse form would only be left again by the next addition.
    result_ = held_.empty() && PackedKeyCount() == 0 ? Poly(allocator_, 0.0) : BuildSparseForm();
    speculative_ = false;
    decide_at_build_ = false;
    held_.clear();
    buffers_.clear();
    Trace("moved to the hash map", reason, result_.size(), PresentVariableCount());
}

void PolyBuilder::GiveUpSparseForm() {
    // Traced before the conversion below, which empties the packed arrays and would bring the
    // count to 0.
    Trace("gave up the speculative sparse form", "too few terms for the variable count", PackedKeyCount(),
          variable_count_);
    speculative_ = false;
    decide_at_build_ = false;
    // The buffers are kept and converted one by one, to be summed by Build(). Held polynomials are
    // not dealt with here, so the caller checks that there are none.
    for (auto &b : buffers_) b.LeaveSparseForm();
}

Poly PolyBuilder::BuildSparseForm() {
    // A single held form with nothing to merge is handed back as it is, without building or
    // copying entries.
    if (buffers_.empty() && held_.size() == 1) {
        Poly only = std::move(held_.front());
        held_.clear();
        return only;
    }
    std::vector<const detail::QuadCsr *> forms;
    forms.reserve(held_.size() + 1);
    for (const Poly &p : held_) forms.push_back(p.sparse_form().get());
    // Declared outside the block because `forms` keeps its address until the merge. The other
    // pointers borrow from held_, which must stay unchanged until then too.
    detail::QuadCsr built;
    // With nothing collected this still builds a form from zero blocks, so `forms` has at least
    // one element below.
    if (!buffers_.empty() || held_.empty()) {
        std::vector<detail::QuadTermBlock> blocks;
        blocks.reserve(buffers_.size());
        for (const auto &b : buffers_) blocks.push_back({b.keys(), b.coefficients()});
        built = detail::BuildQuadCsr(blocks, variable_count_);
        forms.push_back(&built);
    }
    // One form here can only be `built`, since the case of a lone held form has returned above.
    // That is why moving from `built` is right.
    auto form = detail::ShareQuadCsr(forms.size() == 1 ? std::move(built)
                                                       : detail::MergeQuadCsrMany(forms, variable_count_));
    return Poly(allocator_, std::move(form));
}

Poly PolyBuilder::Build() {
    // Flushing comes first because it completes the packed count and may itself move the builder
    // to the hash map, which changes speculative_ for the tests below.
    FlushCurrentBuffer();
    if (speculative_ && decide_at_build_) {
        // One held sparse form is enough to keep the packed road; otherwise the entries must reach
        // the minimum. With a minimum of 40, 39 entries go to the hash map. A builder made with an
        // estimate skips this test.
        if (!held_.empty() || PackedKeyCount() >= min_packed_terms_) return BuildSparseForm();
        GiveUpSparseForm();
    }
    if (speculative_) return BuildSparseForm();
    Poly running = std::move(result_);
    for (auto &b : buffers_) {
        // The pipeline's pending terms must be in the buffer's polynomial before it is moved or
        // added. The first polynomial with terms is taken over whole instead of being added to an
        // empty one.
        b.Drain();
        if (running.size() == 0) {
            running = std::move(b.poly());
        } else {
            running += std::move(b.poly());
        }
    }
    buffers_.clear();
    return running;
}

// --- Packed copies of terms -------------------------------------------------

void Poly::CopyTermRange(const Poly &poly, std::uint64_t *keys, double *coefficients, IndexType none_id,
                         std::size_t first, std::size_t last) {
    // Entry k lands in slot k - first, so the output pointers mark the start of the range and need
    // room for last - first entries. Keys must have at most two ids; a longer one would lose those
    // after the second.
    if (first == last) return;
    if (!poly.sparse_) {
        const auto &terms = poly.terms_.values();
        for (std::size_t k = first; k < last; ++k) {
            const Symbols &key = terms[k].first;
            switch (key.size()) {
                case 0: keys[k - first] = detail::PackQuadKey(none_id, none_id); break;
                case 1: keys[k - first] = detail::PackQuadKey(none_id, key[0]); break;
                default: keys[k - first] = detail::PackQuadKey(key[0], key[1]); break;
            }
            coefficients[k - first] = terms[k].second;
        }
        return;
    }
    const detail::QuadCsr &form = *poly.sparse_;
    // The form may use another none id than the target. With 3 in the form and 5 in the target,
    // the linear entry (3, 1) becomes (5, 1); copied unchanged, it would read as the product of 3
    // and 1.
    const auto own = [&form, none_id](std::uint32_t id) { return id == form.none_id ? none_id : id; };
    // Finds the last row that starts at or before `first`, which skips empty rows: for offsets {0,
    // 2, 2, 5} and first = 2, the first larger offset is at index 3, so the row is 2.
    std::size_t row = static_cast<std::size_t>(
        std::upper_bound(form.row_offsets.begin(), form.row_offsets.end(), first) - form.row_offsets.begin() - 1);
    for (std::size_t k = first; k < last; ++k) {
        while (k >= form.row_offsets[row + 1]) ++row;
        keys[k - first] = detail::PackQuadKey(own(form.row_ids[row]), own(form.col_ids[k]));
        coefficients[k - first] = form.values[k];
    }
}

}  // namespace libzel
