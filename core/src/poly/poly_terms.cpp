// Insertion of terms into the term table, term by term: the additions that
// cannot stay in sparse form end here.
#include <array>
#include <utility>

#include "libzel/poly/poly.hpp"
#include "term_table.hpp"

namespace libzel {
namespace {

constexpr std::uint32_t kLookAhead = 32;

// Inserts or accumulates one term, its hash computed ahead.
template <typename Key>
void InsertTerm(detail::PolyMapType &table, std::uint64_t hash, Key &&key, double c) {
    if (IsWithinZeroTolerance(c)) return;
    auto [it, inserted] = table.try_emplace_hashed(hash, std::forward<Key>(key), c);
    if (!inserted) detail::AddIntoTerm(table, it, c);
}

void HashAhead(const detail::PolyMapType &table, std::uint64_t &slot, const Symbols &key) {
    slot = SymbolsHash{}(key);
    if (!table.empty()) table.prefetch(slot);
}

}  // namespace

// Every hash is computed kLookAhead terms before its insertion, so the bucket
// it selects is already on its way into cache when the insertion comes.
template <typename It, typename Take>
void Poly::AddTermRange(It first, It last, Take take) {
    std::array<std::uint64_t, kLookAhead> hashes;
    It ahead = first;
    for (std::uint32_t s = 0; s < kLookAhead && ahead != last; ++s, ++ahead) HashAhead(terms_, hashes[s], ahead->first);
    std::uint32_t s = 0;
    for (It it = first; it != last; ++it) {
        std::uint64_t hash = hashes[s];
        if (ahead != last) {
            HashAhead(terms_, hashes[s], ahead->first);
            ++ahead;
        }
        InsertTerm(terms_, hash, take(*it), it->second);
        s = (s + 1) % kLookAhead;
    }
}

void Poly::AddTerms(const Poly &source) {
    if (&source == this) {
        Poly copy(source);
        AddTerms(copy);
        return;
    }
    // The table is sized once for both.
    LeaveSparseForm(std::source_location::current(), size() + source.size());
    auto copy_key = [](const Term &term) -> const Symbols & { return term.first; };
    if (source.sparse_) {
        AddTermRange(source.begin(), source.end(), copy_key);
    } else {
        AddTermRange(source.terms_.begin(), source.terms_.end(), copy_key);
    }
}

void Poly::AddTerms(detail::PolyMapType source) {
    LeaveSparseForm(std::source_location::current(), size() + source.size());
    AddTermRange(source.begin(), source.end(), [](Term &term) -> Symbols && { return std::move(term.first); });
}

void Poly::AddTerms(std::vector<Term> source) {
    LeaveSparseForm(std::source_location::current(), size() + source.size());
    AddTermRange(source.begin(), source.end(), [](Term &term) -> Symbols && { return std::move(term.first); });
}

Poly::TermPipeline::TermPipeline(Poly &target) : target_(&target) {
    target.LeaveSparseForm(std::source_location::current());
}

void Poly::TermPipeline::Push(Term term) {
    if (count_ == kDepth) {
        InsertSlot(head_);
    } else {
        ++count_;
    }
    HashAhead(target_->terms_, hashes_[head_], term.first);
    ring_[head_] = std::move(term);
    head_ = (head_ + 1) % kDepth;
}

void Poly::TermPipeline::Drain() {
    std::uint32_t slot = (head_ + kDepth - count_) % kDepth;
    for (; count_ > 0; --count_) {
        InsertSlot(slot);
        slot = (slot + 1) % kDepth;
    }
    head_ = 0;
}

void Poly::TermPipeline::InsertSlot(std::uint32_t slot) {
    Term &term = ring_[slot];
    InsertTerm(target_->terms_, hashes_[slot], std::move(term.first), term.second);
}

}  // namespace libzel
