// Monomial keys.
//
// A `Symbols` is the list of variable ids that a monomial multiplies, in
// ascending order; the empty key is the constant. Only Integer and Real ids
// repeat (x*x is the key (x, x)). Up to four ids live inside the key; a key of
// five or more keeps them in a heap block of exactly its size.
#pragma once

#include "libzel/memory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <span>
#include <stdexcept>

namespace libzel {

using IndexType = std::uint32_t;

namespace detail {

// Key sizes are 32-bit.
inline void CheckSymbolsSize(std::uint64_t size) {
    if (size > UINT32_MAX) throw std::length_error("SmallVector size overflow");
}

inline IndexType *AllocateSymbolsBlock(std::uint32_t size) {
    return static_cast<IndexType *>(HeapAllocate(std::size_t{size} * sizeof(IndexType)));
}
inline void FreeSymbolsBlock(IndexType *block) noexcept { HeapFree(block); }

}  // namespace detail

class Symbols {
  public:
    static constexpr std::uint32_t kInlineCapacity = 4;

    Symbols() noexcept : size_(0), capacity_(kInlineCapacity) {}

    // The ids as given; callers supply them ascending.
    template <std::forward_iterator It, std::sentinel_for<It> Sentinel>
    Symbols(It first, Sentinel last) : Symbols() {
        auto count = std::ranges::distance(first, last);
        Allocate(static_cast<std::uint64_t>(count));
        std::ranges::copy(first, last, data());
    }
    Symbols(std::initializer_list<IndexType> ids) : Symbols(ids.begin(), ids.end()) {}
    explicit Symbols(std::span<const IndexType> ids) : Symbols(ids.begin(), ids.end()) {}

    // The key of a quadratic term: the two ids ascending.
    static Symbols Pair(IndexType a, IndexType b) {
        Symbols key;
        key.size_ = 2;
        key.inline_[0] = std::min(a, b);
        key.inline_[1] = std::max(a, b);
        return key;
    }

    // Ids in any order, sorted ascending.
    static Symbols Sorted(std::span<const IndexType> ids) {
        Symbols key(ids);
        std::sort(key.begin(), key.end());
        return key;
    }

    // A key of `size` zero ids, to be filled through data() in ascending order.
    static Symbols WithSize(std::uint64_t size) {
        Symbols key;
        key.Allocate(size);
        std::fill_n(key.data(), key.size_, IndexType{0});
        return key;
    }

    Symbols(const Symbols &other) : Symbols() {
        Allocate(other.size_);
        std::memcpy(data(), other.data(), other.size_ * sizeof(IndexType));
    }
    Symbols(Symbols &&other) noexcept : Symbols() { StealFrom(other); }
    Symbols &operator=(const Symbols &other) {
        if (this != &other) {
            Symbols copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Symbols &operator=(Symbols &&other) noexcept {
        if (this != &other) {
            Release();
            StealFrom(other);
        }
        return *this;
    }
    ~Symbols() { Release(); }

    std::uint32_t size() const noexcept { return size_; }
    std::uint32_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    bool IsInline() const noexcept { return capacity_ == kInlineCapacity; }

    IndexType *data() noexcept { return IsInline() ? inline_ : block_; }
    const IndexType *data() const noexcept { return IsInline() ? inline_ : block_; }
    IndexType *begin() noexcept { return data(); }
    IndexType *end() noexcept { return data() + size_; }
    const IndexType *begin() const noexcept { return data(); }
    const IndexType *end() const noexcept { return data() + size_; }
    IndexType operator[](std::size_t i) const noexcept { return data()[i]; }

    // Keys are short, and a table of up to sixteen of them is scanned: a
    // loop kept inline beats a call to memcmp.
    friend bool operator==(const Symbols &a, const Symbols &b) noexcept {
        if (a.size_ != b.size_) return false;
        const IndexType *x = a.data();
        const IndexType *y = b.data();
        for (std::uint32_t i = 0; i < a.size_; ++i) {
            if (x[i] != y[i]) return false;
        }
        return true;
    }

  private:
    // Sets the size of an empty inline key, moving it out of line past four.
    void Allocate(std::uint64_t size) {
        detail::CheckSymbolsSize(size);
        if (size > kInlineCapacity) {
            block_ = detail::AllocateSymbolsBlock(static_cast<std::uint32_t>(size));
            capacity_ = static_cast<std::uint32_t>(size);
        }
        size_ = static_cast<std::uint32_t>(size);
    }
    void Release() noexcept {
        if (!IsInline()) detail::FreeSymbolsBlock(block_);
    }
    // Takes other's ids (inline copy or block); other is left empty and inline.
    void StealFrom(Symbols &other) noexcept {
        size_ = other.size_;
        capacity_ = other.capacity_;
        if (other.IsInline()) {
            std::memcpy(inline_, other.inline_, sizeof(inline_));
        } else {
            block_ = other.block_;
        }
        other.size_ = 0;
        other.capacity_ = kInlineCapacity;
    }

    union {
        IndexType inline_[kInlineCapacity];
        IndexType *block_;
    };
    std::uint32_t size_;
    std::uint32_t capacity_;
};

// The program's own hash of monomial keys. Keys of up to two ids take one
// 64x64-bit multiplication; longer keys fold the rest in two ids at a time.
struct SymbolsHash {
    using is_avalanching = void;

    static std::uint64_t Mix(std::uint64_t x) noexcept {
        auto product = static_cast<unsigned __int128>(x) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
    }

    std::uint64_t operator()(const Symbols &key) const noexcept {
        const IndexType *ids = key.data();
        std::uint32_t n = key.size();
        if (n == 0) return 0;
        if (n == 1) return Mix(ids[0]);
        std::uint64_t h = Mix(ReadPair(ids));
        for (std::uint32_t i = 2; i < n; i += 2) {
            std::uint64_t x = i + 1 < n ? ReadPair(ids + i) : std::uint64_t{ids[i]};
            h ^= (h << 6) + (h >> 2) + 0x517CC1B727220A95ULL + Mix(x);
        }
        return h;
    }

  private:
    // Two ids read as one little-endian word: the first in the low half.
    static std::uint64_t ReadPair(const IndexType *ids) noexcept {
        return std::uint64_t{ids[0]} | (std::uint64_t{ids[1]} << 32);
    }
};

}  // namespace libzel
