// The term table: a dense hash map whose entries live in one vector.
//
// Invariants, relied on by every caller because term order is visible to users:
// 1. Entries sit in one vector in the order their keys were first inserted;
//    iteration walks that vector front to back.
// 2. Inserting a new key appends; an existing key keeps its position.
// 3. Erasing moves the last entry into the gap and returns an iterator to the
//    same position; nothing else moves.
// 4. The bucket count is 0 until the first insertion, starts at 4 and
//    doubles as soon as the entry count exceeds 0.8 times the bucket count;
//    it never grows past `MaxBuckets`.
// 5. Most tables hold a handful of entries, which a scan of the vector finds
//    faster than a hash. So the bucket array (robin-hood, open addressing)
//    is only built once the entry count passes `kLinearScanLimit` or a
//    reservation asks for more; it then has the count of item 4 and stays
//    through erase and clear. Each bucket holds the distance from its home
//    slot with an 8-bit fingerprint of the hash, and the entry's position.
#pragma once

#include "libzel/memory.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "libzel/poly/symbols.hpp"

namespace libzel::detail {

template <typename Key, typename Value, typename Hash, typename KeyEqual = std::equal_to<Key>,
          std::uint64_t MaxBuckets = std::uint64_t{1} << 32>
class DenseMap {
  public:
    using key_type = Key;
    using mapped_type = Value;
    using value_type = std::pair<Key, Value>;
    using allocator_type = HeapAllocator<value_type>;
    using value_container_type = std::vector<value_type, allocator_type>;
    using iterator = typename value_container_type::iterator;
    using const_iterator = typename value_container_type::const_iterator;
    using size_type = std::size_t;

    // Tables of up to this many entries may have no bucket array. A scan of
    // sixteen keys still beats a hash, and a model of many short rows (a
    // constraint per row of ten or so terms) keeps no array per row.
    static constexpr size_type kLinearScanLimit = 16;

    DenseMap() noexcept = default;
    DenseMap(const DenseMap &other) : values_(other.values_), bucket_count_(other.bucket_count_) {
        CopyBuckets(other);
    }
    // A copy with room for `capacity` entries in its vector.
    DenseMap(const DenseMap &other, size_type capacity) : bucket_count_(other.bucket_count_) {
        values_.reserve(std::max(capacity, other.size()));
        values_.assign(other.values_.begin(), other.values_.end());
        CopyBuckets(other);
    }
    DenseMap(DenseMap &&other) noexcept
        : values_(std::move(other.values_)),
          buckets_(std::exchange(other.buckets_, nullptr)),
          bucket_count_(std::exchange(other.bucket_count_, 0)),
          shift_(std::exchange(other.shift_, 64)) {
        other.values_.clear();
    }
    DenseMap &operator=(const DenseMap &other) {
        if (this != &other) {
            DenseMap copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    DenseMap &operator=(DenseMap &&other) noexcept {
        if (this != &other) {
            FreeBuckets();
            values_ = std::move(other.values_);
            other.values_.clear();
            buckets_ = std::exchange(other.buckets_, nullptr);
            bucket_count_ = std::exchange(other.bucket_count_, 0);
            shift_ = std::exchange(other.shift_, 64);
        }
        return *this;
    }
    ~DenseMap() { FreeBuckets(); }

    iterator begin() noexcept { return values_.begin(); }
    iterator end() noexcept { return values_.end(); }
    const_iterator begin() const noexcept { return values_.begin(); }
    const_iterator end() const noexcept { return values_.end(); }
    const_iterator cbegin() const noexcept { return values_.cbegin(); }
    const_iterator cend() const noexcept { return values_.cend(); }

    size_type size() const noexcept { return values_.size(); }
    bool empty() const noexcept { return values_.empty(); }
    const value_container_type &values() const noexcept { return values_; }
    std::uint64_t bucket_count() const noexcept { return bucket_count_; }
    // Whether look-ups hash (a bucket array is built) rather than scan.
    bool has_bucket_array() const noexcept { return buckets_ != nullptr; }
    static constexpr float max_load_factor() noexcept { return 0.8F; }
    static constexpr std::uint64_t max_bucket_count() noexcept { return MaxBuckets; }

    iterator find(const Key &key) { return begin() + (FindIndex(key) - values_.data()); }
    const_iterator find(const Key &key) const { return begin() + (FindIndex(key) - values_.data()); }

    std::pair<iterator, bool> try_emplace(const Key &key, Value value) { return Emplace(key, std::move(value)); }
    std::pair<iterator, bool> try_emplace(Key &&key, Value value) { return Emplace(std::move(key), std::move(value)); }

    // Insertion with a hash computed earlier by `Hash`; equal in effect to
    // try_emplace.
    template <typename K>
    std::pair<iterator, bool> try_emplace_hashed(std::uint64_t hash, K &&key, Value value) {
        if (buckets_ == nullptr) return EmplaceScanning(std::forward<K>(key), std::move(value));
        std::uint32_t dist_fp = DistAndFingerprint(hash);
        std::uint64_t slot = hash >> shift_;
        while (true) {
            const Bucket &bucket = buckets_[slot];
            if (bucket.dist_fp == dist_fp && KeyEqual{}(values_[bucket.index].first, key)) {
                return {begin() + bucket.index, false};
            }
            if (dist_fp > bucket.dist_fp) break;
            dist_fp += kDistIncrement;
            slot = NextSlot(slot);
        }
        values_.emplace_back(std::forward<K>(key), std::move(value));
        auto index = static_cast<std::uint32_t>(values_.size() - 1);
        if (values_.size() > Capacity(bucket_count_)) {
            Grow();
        } else {
            PlaceAndShiftUp({dist_fp, index}, slot);
        }
        return {begin() + index, true};
    }

    // Starts fetching the bucket that `hash` selects; no effect on contents.
    void prefetch(std::uint64_t hash) const noexcept {
        if (buckets_ != nullptr) __builtin_prefetch(buckets_ + (hash >> shift_));
    }

    iterator erase(const_iterator pos) {
        auto index = static_cast<std::uint32_t>(pos - cbegin());
        if (buckets_ != nullptr) RemoveBucketOf(index);
        auto last = static_cast<std::uint32_t>(values_.size() - 1);
        if (index != last) {
            // The last entry fills the gap; its bucket must follow it.
            if (buckets_ != nullptr) FindBucketOf(last)->index = index;
            values_[index] = std::move(values_.back());
        }
        values_.pop_back();
        return begin() + index;
    }

    size_type erase(const Key &key) {
        auto it = find(key);
        if (it == end()) return 0;
        erase(it);
        return 1;
    }

    // Room for n entries in the vector and in the buckets; never shrinks.
    void reserve(size_type n) {
        if (n > values_.capacity()) values_.reserve(n);
        std::uint64_t wanted = kMinBuckets;
        while (wanted < MaxBuckets && Capacity(wanted) < n) wanted *= 2;
        wanted = std::max(wanted, bucket_count_);
        if (buckets_ == nullptr && n <= kLinearScanLimit) {
            bucket_count_ = wanted;  // the array waits until it is needed
        } else if (buckets_ == nullptr || wanted > bucket_count_) {
            Rehash(wanted);
        }
    }

    // A table of `entries`, whose keys are distinct, with room for `capacity`
    // entries: equal to reserving `capacity` in an empty table and inserting
    // the entries in order, but the bucket array is built in one pass.
    static DenseMap FromDistinct(value_container_type entries, size_type capacity = 0) {
        if (entries.size() > Capacity(MaxBuckets)) ThrowBucketOverflow();
        DenseMap map;
        map.values_ = std::move(entries);
        map.reserve(std::max(capacity, map.values_.size()));
        return map;
    }

    // FromDistinct with the bucket array built by `chunks` workers:
    // `loop(chunks, work)` calls work(k) once for every k < chunks, in any
    // order and at once. Worker k places the entries whose home bucket lies
    // in its k-th of the array, each as an insertion would, and leaves
    // those that would run past its part for the end, where they are placed
    // one by one. The entries and the table's contents are those of
    // FromDistinct; only the buckets' arrangement may differ.
    template <typename Loop>
    static DenseMap FromDistinctInParallel(value_container_type entries, size_type chunks, Loop loop) {
        if (chunks < 2 || entries.size() <= kLinearScanLimit) return FromDistinct(std::move(entries));
        if (entries.size() > Capacity(MaxBuckets)) ThrowBucketOverflow();
        DenseMap map;
        map.values_ = std::move(entries);
        const auto n = static_cast<std::uint32_t>(map.values_.size());
        std::uint64_t count = kMinBuckets;
        while (count < MaxBuckets && Capacity(count) < n) count *= 2;
        map.AdoptBuckets(static_cast<Bucket *>(HeapAllocateZeroed(count, sizeof(Bucket))), count);
        std::vector<std::uint64_t, HeapAllocator<std::uint64_t>> hashes(n);
        std::vector<std::vector<std::uint32_t>> left_over(chunks);
        loop(chunks, [&](size_type k) {
            for (std::uint64_t i = std::uint64_t{n} * k / chunks; i < std::uint64_t{n} * (k + 1) / chunks; ++i)
                hashes[i] = Hash{}(map.values_[i].first);
        });
        loop(chunks, [&](size_type k) {
            const std::uint64_t first = count * k / chunks, end = count * (k + 1) / chunks;
            std::vector<std::uint32_t> mine;
            mine.reserve(n / chunks + n / chunks / 8 + 16);
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint64_t slot = hashes[i] >> map.shift_;
                if (slot >= first && slot < end) mine.push_back(i);
            }
            // Each home bucket fetched kRebuildAhead entries before it is placed.
            for (std::size_t j = 0; j < mine.size(); ++j) {
                if (j + kRebuildAhead < mine.size())
                    __builtin_prefetch(map.buckets_ + (hashes[mine[j + kRebuildAhead]] >> map.shift_), 1);
                const std::uint32_t i = mine[j];
                std::uint64_t slot = hashes[i] >> map.shift_;
                Bucket bucket{DistAndFingerprint(hashes[i]), i};
                while (slot < end && bucket.dist_fp < map.buckets_[slot].dist_fp) {
                    bucket.dist_fp += kDistIncrement;
                    ++slot;
                }
                while (slot < end && map.buckets_[slot].dist_fp != 0) {
                    std::swap(bucket, map.buckets_[slot]);
                    bucket.dist_fp += kDistIncrement;
                    ++slot;
                }
                if (slot < end) {
                    map.buckets_[slot] = bucket;
                } else {
                    left_over[k].push_back(bucket.index);
                }
            }
        });
        for (const std::vector<std::uint32_t> &indices : left_over) {
            for (std::uint32_t i : indices) {
                std::uint32_t dist_fp = DistAndFingerprint(hashes[i]);
                std::uint64_t slot = hashes[i] >> map.shift_;
                while (dist_fp < map.buckets_[slot].dist_fp) {
                    dist_fp += kDistIncrement;
                    slot = map.NextSlot(slot);
                }
                map.PlaceAndShiftUp({dist_fp, i}, slot);
            }
        }
        return map;
    }

    // Destroys every entry and keeps the (zeroed) bucket array.
    void clear() noexcept {
        values_.clear();
        if (buckets_ != nullptr) std::memset(buckets_, 0, bucket_count_ * sizeof(Bucket));
    }

  private:
    template <typename K>
    std::pair<iterator, bool> Emplace(K &&key, Value value) {
        if (buckets_ == nullptr) return EmplaceScanning(std::forward<K>(key), std::move(value));
        std::uint64_t hash = Hash{}(key);
        return try_emplace_hashed(hash, std::forward<K>(key), std::move(value));
    }

    // Insertion while there is no bucket array. The bucket count follows the
    // growth rule all the same, and the array is built when the new entry
    // takes the table past the scanning limit; a failure removes the entry.
    template <typename K>
    std::pair<iterator, bool> EmplaceScanning(K &&key, Value value) {
        for (auto it = values_.begin(), last = values_.end(); it != last; ++it) {
            if (KeyEqual{}(it->first, key)) return {it, false};
        }
        values_.emplace_back(std::forward<K>(key), std::move(value));
        std::uint64_t count = bucket_count_;
        if (values_.size() > Capacity(count)) {
            if (count >= MaxBuckets) ThrowMaxBuckets();
            count = count == 0 ? kMinBuckets : count * 2;
        }
        if (values_.size() > kLinearScanLimit) {
            try {
                Rehash(count);
            } catch (...) {
                values_.pop_back();
                throw;
            }
        } else {
            bucket_count_ = count;
        }
        return {end() - 1, true};
    }

    struct Bucket {
        std::uint32_t dist_fp;  // 0 marks an empty bucket
        std::uint32_t index;
    };
    static constexpr std::uint64_t kMinBuckets = 4;
    // Entries hashed, and their home buckets fetched, this far ahead of their placing.
    static constexpr std::uint32_t kRebuildAhead = 16;
    static constexpr std::uint32_t kDistIncrement = 1U << 8;

    // Entries that `buckets` can hold within the load factor.
    static std::uint64_t Capacity(std::uint64_t buckets) noexcept { return buckets * 4 / 5; }
    static std::uint32_t DistAndFingerprint(std::uint64_t hash) noexcept {
        return kDistIncrement | static_cast<std::uint32_t>(hash & 0xFF);
    }
    std::uint64_t NextSlot(std::uint64_t slot) const noexcept { return (slot + 1) & (bucket_count_ - 1); }

    const value_type *FindIndex(const Key &key) const {
        const value_type *not_found = values_.data() + values_.size();
        if (values_.empty()) return not_found;
        if (buckets_ == nullptr) {
            for (const value_type *p = values_.data(); p != not_found; ++p) {
                if (KeyEqual{}(p->first, key)) return p;
            }
            return not_found;
        }
        std::uint64_t hash = Hash{}(key);
        std::uint32_t dist_fp = DistAndFingerprint(hash);
        std::uint64_t slot = hash >> shift_;
        while (true) {
            const Bucket &bucket = buckets_[slot];
            if (bucket.dist_fp == dist_fp && KeyEqual{}(values_[bucket.index].first, key)) {
                return values_.data() + bucket.index;
            }
            if (dist_fp > bucket.dist_fp) return not_found;
            dist_fp += kDistIncrement;
            slot = NextSlot(slot);
        }
    }

    Bucket *FindBucketOf(std::uint32_t index) const noexcept {
        std::uint64_t slot = Hash{}(values_[index].first) >> shift_;
        while (buckets_[slot].index != index || buckets_[slot].dist_fp == 0) slot = NextSlot(slot);
        return buckets_ + slot;
    }

    // Backward-shift deletion keeps every probe run unbroken.
    void RemoveBucketOf(std::uint32_t index) noexcept {
        std::uint64_t slot = FindBucketOf(index) - buckets_;
        std::uint64_t next = NextSlot(slot);
        while (buckets_[next].dist_fp >= 2 * kDistIncrement) {
            buckets_[slot] = {buckets_[next].dist_fp - kDistIncrement, buckets_[next].index};
            slot = next;
            next = NextSlot(next);
        }
        buckets_[slot] = {0, 0};
    }

    void PlaceAndShiftUp(Bucket bucket, std::uint64_t slot) noexcept {
        while (buckets_[slot].dist_fp != 0) {
            std::swap(bucket, buckets_[slot]);
            bucket.dist_fp += kDistIncrement;
            slot = NextSlot(slot);
        }
        buckets_[slot] = bucket;
    }

    // Called with the new entry already appended: it is removed again when
    // the array cannot grow, so a failed insertion leaves the table as it was.
    void Grow() {
        if (bucket_count_ >= MaxBuckets) ThrowMaxBuckets();
        try {
            Rehash(bucket_count_ * 2);
        } catch (...) {
            values_.pop_back();
            throw;
        }
    }

    // Called with the new entry appended, which it removes again.
    [[noreturn]] void ThrowMaxBuckets() {
        values_.pop_back();
        ThrowBucketOverflow();
    }
    [[noreturn]] static void ThrowBucketOverflow() {
        throw std::overflow_error("ankerl::unordered_dense: reached max bucket size, cannot increase size");
    }

    // A new array of `count` buckets for the current entries; on failure the
    // table keeps its old array (or none).
    void Rehash(std::uint64_t count) {
        auto *fresh = static_cast<Bucket *>(HeapAllocateZeroed(count, sizeof(Bucket)));
        FreeBuckets();
        AdoptBuckets(fresh, count);
        Rebuild();
    }

    // Each key is hashed kRebuildAhead entries before it is placed and its
    // home bucket fetched, so that a large array is not walked one cache miss
    // at a time.
    void Rebuild() noexcept {
        std::uint64_t hashes[kRebuildAhead];
        const auto n = static_cast<std::uint32_t>(values_.size());
        auto hash_ahead = [&](std::uint32_t i) {
            std::uint64_t hash = Hash{}(values_[i].first);
            hashes[i % kRebuildAhead] = hash;
            __builtin_prefetch(buckets_ + (hash >> shift_), 1);
        };
        for (std::uint32_t i = 0; i < n && i < kRebuildAhead; ++i) hash_ahead(i);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint64_t hash = hashes[i % kRebuildAhead];
            if (i + kRebuildAhead < n) hash_ahead(i + kRebuildAhead);
            std::uint32_t dist_fp = DistAndFingerprint(hash);
            std::uint64_t slot = hash >> shift_;
            while (dist_fp < buckets_[slot].dist_fp) {
                dist_fp += kDistIncrement;
                slot = NextSlot(slot);
            }
            PlaceAndShiftUp({dist_fp, i}, slot);
        }
    }

    void AdoptBuckets(Bucket *buckets, std::uint64_t count) noexcept {
        buckets_ = buckets;
        bucket_count_ = count;
        shift_ = 64 - std::countr_zero(count);
    }
    void FreeBuckets() noexcept {
        HeapFree(buckets_);
        buckets_ = nullptr;
        bucket_count_ = 0;
        shift_ = 64;
    }
    // A small copy scans instead of carrying the array along.
    void CopyBuckets(const DenseMap &other) {
        if (other.buckets_ == nullptr || values_.size() <= kLinearScanLimit) return;
        buckets_ = static_cast<Bucket *>(HeapAllocateZeroed(bucket_count_, sizeof(Bucket)));
        shift_ = other.shift_;
        std::memcpy(buckets_, other.buckets_, bucket_count_ * sizeof(Bucket));
    }

    value_container_type values_;
    Bucket *buckets_ = nullptr;
    std::uint64_t bucket_count_ = 0;
    int shift_ = 64;
};

using PolyMapType = DenseMap<Symbols, double, SymbolsHash>;

}  // namespace libzel::detail
