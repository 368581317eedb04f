/*
 * Keeps a polynomial in one of two representations and answers queries on either. While sparse_ is
 * set, the terms live in an immutable form that other polynomials may share; otherwise they live
 * in the table terms_. Readers go through const_iterator or test sparse_ themselves, and neither
 * path converts anything. Writers call Expression(), which decodes the form into terms_ and lets
 * go of it, so a reference to the table must come from there. Terms within the zero tolerance are
 * kept out by the constructors and by adding a constant, so the zero polynomial has size 0.
 */
#include "libzel/poly/poly.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <typeinfo>
#include <unordered_set>

#include "libzel/format.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace {

// The key of entry k in row `row`: a variable row gives a product of two ids,
// the none row a linear term or (none, none) the constant.
Symbols DecodeSparseKey(const detail::QuadCsr &form, std::size_t row, std::size_t k) {
    // With none_id 5, row 1 and column 3 give the pair (1, 3), row 5 and column 3 the linear key
    // {3}, and row 5 with column 5 the empty key. The row is tested first because a none row
    // decides between the last two cases.
    IndexType r = form.row_ids[row];
    IndexType c = form.col_ids[k];
    if (r != form.none_id) return Symbols::Pair(r, c);
    if (c == form.none_id) return Symbols();
    return Symbols{c};
}

// A table of the form's entries in storage order, with room for `capacity`
// terms in all. The form's keys are distinct, so the bucket array is built
// once over the finished vector.
detail::PolyMapType TableFromSparseForm(const detail::QuadCsr &form, std::size_t capacity = 0) {
    detail::PolyMapType::value_container_type entries;
    entries.reserve(std::max(capacity, form.values.size()));
    // Row r owns the entries from row_offsets[r] up to row_offsets[r + 1]. The bound is written as
    // row + 1 < size so that an empty offset array runs no iteration instead of wrapping below
    // zero.
    for (std::size_t row = 0; row + 1 < form.row_offsets.size(); ++row) {
        for (std::size_t k = form.row_offsets[row]; k < form.row_offsets[row + 1]; ++k) {
            entries.emplace_back(DecodeSparseKey(form, row, k), form.values[k]);
        }
    }
    return detail::PolyMapType::FromDistinct(std::move(entries), capacity);
}

}  // namespace

bool IsPolyTraceEnabled() {
    // The variable is read once, on the first call, so later changes to the environment have no
    // effect in this process. Unset, empty and exactly "0" mean off; other text, even "00", means
    // on.
    static const bool enabled = [] {
        const char *value = std::getenv("VANTREL_TRACE_POLY");
        return value != nullptr && *value != '\0' && std::string_view(value) != "0";
    }();
    return enabled;
}

namespace detail {

void ThrowAllocatorMismatch() {
    throw std::invalid_argument("arithmetic operation between polynomials with different variable allocator is invalid");
}

std::vector<Poly::Term> CollectTerms(Poly::const_iterator first, Poly::const_iterator last) {
    std::vector<Poly::Term> terms;
    for (; first != last; ++first) terms.push_back(*first);
    return terms;
}

}  // namespace detail

// Adding through operator+= drops a value within the zero tolerance, so Poly(0.0) holds no term
// rather than a stored zero.
Poly::Poly(double value) { *this += value; }

Poly::Poly(std::shared_ptr<VariableAllocator> allocator, double value) : allocator_(std::move(allocator)) {
    *this += value;
}

Poly::Poly(std::shared_ptr<VariableAllocator> allocator, Symbols key) : allocator_(std::move(allocator)) {
    terms_.try_emplace(std::move(key), 1.0);
}

Poly::Poly(std::shared_ptr<VariableAllocator> allocator, Term term) : allocator_(std::move(allocator)) {
    if (!IsWithinZeroTolerance(term.second)) terms_.try_emplace(std::move(term.first), term.second);
}

Poly::Poly(std::shared_ptr<VariableAllocator> allocator, std::shared_ptr<const detail::QuadCsr> form) noexcept
    : allocator_(std::move(allocator)), sparse_(std::move(form)) {}

std::size_t Poly::size() const noexcept { return sparse_ ? sparse_->values.size() : terms_.size(); }

detail::PolyMapType &Poly::Expression() { return LeaveSparseForm(std::source_location::current()); }

// The reference returned is to terms_, and sparse_ is null from then on. For a table of 4 terms a
// capacity of 10 is reserved, as 10 > 8; for one of 6 terms it is not, as 10 <= 12.
detail::PolyMapType &Poly::LeaveSparseForm(const std::source_location &where, std::size_t capacity) {
    if (!sparse_) {
        // Only a jump past twice the size is reserved, so that many small
        // additions keep the table's geometric growth.
        if (capacity > 2 * terms_.size()) terms_.reserve(capacity);
        return terms_;
    }
    // Traced while the form is still in place: a sink that throws leaves the
    // polynomial as it was.
    if (IsPolyTraceEnabled()) {
        Log(LogLevel::debug, Format("Poly left the sparse form ({} terms) from {}:{} in {}", sparse_->values.size(),
                                    where.file_name(), where.line(), where.function_name()));
    }
    // The local pointer keeps the form alive while it is decoded, and the handler below puts it
    // back before rethrowing. Other holders of the same form are not affected.
    std::shared_ptr<const detail::QuadCsr> form = std::move(sparse_);
    // Filled aside, so a failed allocation leaves the form in place.
    detail::PolyMapType table;
    try {
        table = TableFromSparseForm(*form, capacity);
    } catch (...) {
        sparse_ = std::move(form);
        throw;
    }
    terms_ = std::move(table);
    return terms_;
}

// Returns a separate table and leaves this polynomial in the form it has, unlike Expression().
detail::PolyMapType Poly::MaterializeTerms() const {
    if (!sparse_) return terms_;
    return TableFromSparseForm(*sparse_);
}

// Allocators are compared by identity, not by content. A null one is compatible with any other,
// which lets plain constants mix with polynomials that have variables.
void Poly::AdoptAllocator(const std::shared_ptr<VariableAllocator> &other) {
    if (!other) return;
    if (!allocator_) {
        allocator_ = other;
    } else if (allocator_ != other) {
        detail::ThrowAllocatorMismatch();
    }
}

Poly &Poly::operator+=(double value) {
    // This test comes before Expression() so that adding zero does not force a sparse polynomial
    // into a table.
    if (IsWithinZeroTolerance(value)) return *this;
    detail::PolyMapType &table = Expression();
    auto [it, inserted] = table.try_emplace(Symbols(), value);
    if (!inserted) {
        double sum = it->second + value;
        // A cancelled constant is erased, not stored as zero: 3 plus -3 leaves size() one lower,
        // which Degree() and the comparisons rely on.
        if (IsWithinZeroTolerance(sum)) {
            table.erase(it);
        } else {
            it->second = sum;
        }
    }
    return *this;
}

Poly::const_iterator Poly::begin() const {
    if (sparse_) return const_iterator(sparse_.get(), 0);
    // These iterators point straight into the table's term vector, so a change that reallocates or
    // shifts the vector invalidates them.
    return const_iterator(terms_.values().data());
}

Poly::const_iterator Poly::end() const {
    if (sparse_) return const_iterator(sparse_.get(), sparse_->values.size());
    return const_iterator(terms_.values().data() + terms_.size());
}

// begin() passes entry 0 and end() passes the entry count. The row scan looks for the first end
// offset other than 0, which finds the right row for entry 0 only: offsets {0, 0, 3} start in row
// 1.
Poly::const_iterator::const_iterator(const detail::QuadCsr *form, std::size_t entry) : form_(form), entry_(entry) {
    std::size_t rows = form_->row_ids.size();
    if (entry_ >= form_->values.size()) {
        row_ = rows;
        return;
    }
    while (row_ < rows && form_->row_offsets[row_ + 1] == 0) ++row_;
    LoadSparseEntry();
}

// Moves past finished and empty rows alike: with offsets {0, 2, 2, 3}, going from entry 1 to entry
// 2 jumps from row 0 to row 2. After the last entry row_ equals the row count, as in end(), and
// nothing is decoded.
void Poly::const_iterator::AdvanceSparse() {
    ++entry_;
    std::size_t rows = form_->row_ids.size();
    while (row_ < rows && entry_ >= form_->row_offsets[row_ + 1]) ++row_;
    if (entry_ < form_->values.size()) LoadSparseEntry();
}

void Poly::const_iterator::LoadSparseEntry() {
    current_.first = DecodeSparseKey(*form_, row_, entry_);
    current_.second = form_->values[entry_];
}

// Needs at least one term. The result is a copy because a decoded sparse term lives in the
// temporary iterator.
Poly::Term Poly::FrontTerm() const { return *begin(); }

int Poly::Degree() const {
    // The zero polynomial has degree -1, which sets it apart from a nonzero constant with degree
    // 0.
    if (size() == 0) return -1;
    if (sparse_) {
        // Variable rows come first and only hold products of two ids.
        if (sparse_->row_ids.size() > 1) return 2;
        // Only the none row is left here. Its constant entry comes last, so a none column at the
        // front means that there is no linear term before it.
        return sparse_->col_ids.front() != sparse_->none_id ? 1 : 0;
    }
    std::uint32_t degree = 0;
    for (const auto &[key, coefficient] : terms_) degree = std::max(degree, key.size());
    return static_cast<int>(degree);
}

// An empty polynomial converts to 0 and a lone constant to its value; anything else throws
// std::bad_cast, even a single linear term.
Poly::operator double() const {
    std::size_t count = size();
    if (count == 0) return 0.0;
    if (count == 1) {
        Term front = FrontTerm();
        if (front.first.empty()) return front.second;
    }
    throw std::bad_cast();
}

bool Poly::HasConstantTerm() const {
    if (!sparse_) return terms_.find(Symbols()) != terms_.end();
    const auto &offsets = sparse_->row_offsets;
    // The none row is the last row, so its length is the difference of the last two offsets.
    // Without this check an empty form would have no last column to read.
    bool none_row_has_entries = offsets[offsets.size() - 1] > offsets[offsets.size() - 2];
    return none_row_has_entries && sparse_->col_ids.back() == sparse_->none_id;
}

double Poly::GetConstantTerm() const {
    if (!sparse_) {
        auto it = terms_.find(Symbols());
        return it == terms_.end() ? 0.0 : it->second;
    }
    return HasConstantTerm() ? sparse_->values.back() : 0.0;
}

bool Poly::IsVariable() const {
    if (size() != 1) return false;
    Term front = FrontTerm();
    double c = front.second;
    return front.first.size() == 1 && IsNear(c, 1.0);
}

// Records come in order of first appearance. Two ids per term is enough room up to degree two;
// higher degrees may make the containers grow. The allocator is used only when a key has an id, so
// a constant without one is fine.
std::vector<const VariableRecord *> Poly::GetVariables() const {
    std::size_t bound = std::min<std::size_t>(2 * size(), std::size_t{1} << 32);
    std::vector<const VariableRecord *> records;
    records.reserve(bound);
    std::unordered_set<IndexType> seen;
    seen.reserve(bound);
    for (const auto &[key, coefficient] : *this) {
        for (IndexType id : key) {
            if (seen.insert(id).second) records.push_back(&allocator_->record(id));
        }
    }
    return records;
}

bool Poly::operator==(const Poly &other) const {
    if (allocator_ && other.allocator_ && allocator_ != other.allocator_) detail::ThrowAllocatorMismatch();
    if (size() != other.size()) return false;
    // Position by position comparison needs equal none ids. With none ids 3 and 5 the same
    // constant is stored under different numbers, so such forms are compared through a table of
    // decoded keys instead.
    if (sparse_ && other.sparse_ && sparse_->none_id == other.sparse_->none_id) {
        const detail::QuadCsr &a = *sparse_;
        const detail::QuadCsr &b = *other.sparse_;
        if (!std::ranges::equal(a.row_ids, b.row_ids) || !std::ranges::equal(a.row_offsets, b.row_offsets) ||
            !std::ranges::equal(a.col_ids, b.col_ids)) {
            return false;
        }
        return std::ranges::equal(a.values, b.values, IsNear);
    }
    // Looking up one side's keys is enough: the sizes are equal and keys are distinct, so if each
    // key is found, the other side has none left over.
    detail::PolyMapType table = other.MaterializeTerms();
    for (const auto &[key, coefficient] : *this) {
        auto it = table.find(key);
        if (it == table.end() || !IsNear(coefficient, it->second)) return false;
    }
    return true;
}

bool Poly::operator==(double value) const {
    std::size_t count = size();
    if (count == 0) return IsWithinZeroTolerance(value);
    if (count != 1) return false;
    Term front = FrontTerm();
    return front.first.empty() && IsNear(value, front.second);
}

}  // namespace libzel
