// A set of ids in [0, n) that answers rank queries (the number of members
// below an id). In identity mode every id is a member and the rank is the id
// itself, which saves the bitset when terms outnumber the possible ids.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <vector>

namespace libzel::detail {

class RankedIdSet {
  public:
    RankedIdSet(std::uint32_t id_count, bool bitset)
        : id_count_(id_count), is_bitset_(bitset) {
        if (is_bitset_) words_.assign((std::uint64_t{id_count} + 63) / 64, 0);
    }

    // Safe from several threads at once; a bit already set costs no atomic.
    void Insert(std::uint32_t id) {
        std::atomic_ref<std::uint64_t> word(words_[id / 64]);
        const std::uint64_t bit = std::uint64_t{1} << (id % 64);
        if ((word.load(std::memory_order_relaxed) & bit) == 0) word.fetch_or(bit, std::memory_order_relaxed);
    }

    void Finish() {
        if (!is_bitset_) {
            member_count_ = id_count_;
            return;
        }
        prefix_counts_.resize(words_.size());
        std::uint32_t running = 0;
        for (std::size_t i = 0; i < words_.size(); ++i) {
            prefix_counts_[i] = running;
            running += static_cast<std::uint32_t>(std::popcount(words_[i]));
        }
        member_count_ = running;
    }

    std::uint32_t Rank(std::uint32_t id) const {
        if (!is_bitset_) return id;
        const std::uint64_t below = (std::uint64_t{1} << (id % 64)) - 1;
        return prefix_counts_[id / 64] + static_cast<std::uint32_t>(std::popcount(words_[id / 64] & below));
    }

    std::vector<std::uint32_t> Members() const {
        std::vector<std::uint32_t> members;
        members.reserve(member_count_);
        if (!is_bitset_) {
            for (std::uint32_t id = 0; id < id_count_; ++id) members.push_back(id);
            return members;
        }
        for (std::size_t i = 0; i < words_.size(); ++i) {
            for (std::uint64_t bits = words_[i]; bits != 0; bits &= bits - 1) {
                members.push_back(static_cast<std::uint32_t>(i * 64 + std::countr_zero(bits)));
            }
        }
        return members;
    }

    std::uint32_t member_count() const { return member_count_; }
    bool is_bitset() const { return is_bitset_; }

  private:
    std::vector<std::uint64_t> words_;
    std::vector<std::uint32_t> prefix_counts_;
    std::uint32_t id_count_ = 0;
    std::uint32_t member_count_ = 0;
    bool is_bitset_ = false;
};

}  // namespace libzel::detail
