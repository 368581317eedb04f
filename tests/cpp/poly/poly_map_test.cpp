#include "libzel/poly/poly_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace libzel::detail {
namespace {

using Entry = std::pair<std::vector<IndexType>, double>;

std::vector<Entry> Entries(const PolyMapType &map) {
    std::vector<Entry> out;
    for (const auto &[key, value] : map) out.emplace_back(std::vector<IndexType>(key.begin(), key.end()), value);
    return out;
}

const Symbols kA{1}, kB{2, 3}, kC{};

TEST(PolyMapTest, EraseMovesLastEntryIntoGap) {
    struct Case {
        Symbols erased;
        std::vector<Entry> expected;
        std::size_t returned_position;
    };
    for (const Case &c : {Case{kA, {{{}, 3.0}, {{2, 3}, 2.0}}, 0}, Case{kC, {{{1}, 1.0}, {{2, 3}, 2.0}}, 2},
                          Case{kB, {{{1}, 1.0}, {{}, 3.0}}, 1}}) {
        PolyMapType map;
        map.try_emplace(kA, 1.0);
        map.try_emplace(kB, 2.0);
        map.try_emplace(kC, 3.0);
        auto it = map.erase(map.find(c.erased));
        EXPECT_EQ(static_cast<std::size_t>(it - map.begin()), c.returned_position);
        EXPECT_EQ(Entries(map), c.expected);
        EXPECT_EQ(map.find(c.erased), map.end());
        for (const auto &[key, value] : map) EXPECT_EQ(map.find(key)->second, value);
    }
}

TEST(PolyMapTest, ExistingKeyKeepsItsPositionAndValue) {
    PolyMapType map;
    map.try_emplace(kA, 1.0);
    map.try_emplace(kB, 2.0);
    auto [it, inserted] = map.try_emplace(kA, 5.0);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(it, map.begin());
    it->second += 4.0;
    EXPECT_EQ(Entries(map), (std::vector<Entry>{{{1}, 5.0}, {{2, 3}, 2.0}}));
}

TEST(PolyMapTest, BucketArrayGrowsPastFourFifths) {
    PolyMapType map;
    EXPECT_EQ(map.bucket_count(), 0u);
    EXPECT_FLOAT_EQ(map.max_load_factor(), 0.8F);
    // (count after insertion, buckets)
    const std::vector<std::pair<IndexType, std::uint64_t>> steps{{1, 4},  {3, 4},  {4, 8},   {6, 8},
                                                                  {7, 16}, {12, 16}, {13, 32}, {26, 64}};
    IndexType next = 0;
    for (auto [count, buckets] : steps) {
        while (next < count) map.try_emplace(Symbols{next++}, 1.0);
        EXPECT_EQ(map.bucket_count(), buckets) << "at " << count << " entries";
    }
}

TEST(PolyMapTest, ReserveSizesBothArraysAndNeverShrinks) {
    PolyMapType map;
    map.reserve(7);
    EXPECT_EQ(map.bucket_count(), 16u);
    EXPECT_GE(map.values().capacity(), 7u);
    for (IndexType i = 0; i < 5; ++i) map.try_emplace(Symbols{i}, i + 1.0);
    map.reserve(2);
    EXPECT_EQ(map.bucket_count(), 16u);
    map.reserve(100);
    EXPECT_EQ(map.bucket_count(), 128u);
    for (IndexType i = 0; i < 5; ++i) EXPECT_EQ(map.find(Symbols{i})->second, i + 1.0);
}

TEST(PolyMapTest, ClearKeepsBucketsAndStaysUsable) {
    PolyMapType map;
    for (IndexType i = 0; i < 10; ++i) map.try_emplace(Symbols{i}, 1.0);
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.bucket_count(), 16u);
    EXPECT_EQ(map.find(Symbols{3}), map.end());
    map.try_emplace(Symbols{3}, 2.0);
    EXPECT_EQ(Entries(map), (std::vector<Entry>{{{3}, 2.0}}));
}

TEST(PolyMapTest, CopyIsIndependentAndMoveEmptiesSource) {
    PolyMapType map;
    for (IndexType i = 0; i < 6; ++i) map.try_emplace(Symbols{i, i + 1, i + 2, i + 3, i + 4}, i);
    PolyMapType copy(map);
    EXPECT_EQ(Entries(copy), Entries(map));
    copy.erase(copy.begin());
    EXPECT_EQ(map.size(), 6u);
    EXPECT_NE(copy.find(Symbols{5, 6, 7, 8, 9}), copy.end());

    auto before = Entries(map);
    PolyMapType moved(std::move(map));
    EXPECT_EQ(Entries(moved), before);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.bucket_count(), 0u);
    map.try_emplace(kA, 1.0);  // a moved-from table is usable
    EXPECT_EQ(map.size(), 1u);

    copy = moved;
    EXPECT_EQ(Entries(copy), before);
    moved = std::move(copy);
    EXPECT_EQ(Entries(moved), before);
    EXPECT_EQ(copy.bucket_count(), 0u);
}

TEST(PolyMapTest, PrecomputedHashMatchesPlainInsertion) {
    PolyMapType plain, hashed;
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        auto a = static_cast<IndexType>(rng() % 20), b = static_cast<IndexType>(20 + rng() % 20);
        Symbols key{a, b};
        double value = i;
        plain.try_emplace(key, value);
        std::uint64_t h = SymbolsHash{}(key);
        hashed.prefetch(h);
        hashed.try_emplace_hashed(h, key, value);
    }
    EXPECT_EQ(Entries(plain), Entries(hashed));
}

// A table capped at 8 buckets stands in for the 2^32 cap.
TEST(PolyMapTest, BucketOverflowRemovesTheNewEntry) {
    DenseMap<Symbols, double, SymbolsHash, std::equal_to<Symbols>, 8> map;
    for (IndexType i = 0; i < 6; ++i) map.try_emplace(Symbols{i}, i);
    EXPECT_EQ(map.bucket_count(), 8u);
    try {
        map.try_emplace(Symbols{99}, 1.0);
        FAIL() << "expected std::overflow_error";
    } catch (const std::overflow_error &e) {
        EXPECT_STREQ(e.what(), "ankerl::unordered_dense: reached max bucket size, cannot increase size");
    }
    EXPECT_EQ(map.size(), 6u);
    EXPECT_EQ(map.find(Symbols{99}), map.end());
    for (IndexType i = 0; i < 6; ++i) EXPECT_EQ(map.find(Symbols{i})->second, i);
    // An existing key is still found without growth.
    EXPECT_FALSE(map.try_emplace(Symbols{2}, 0.0).second);
}

// Random inserts and erases against a model: a vector in insertion order with
// swap-with-last removal.
TEST(PolyMapTest, MatchesOrderModelUnderRandomEdits) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        PolyMapType map;
        std::vector<Entry> model;
        for (int step = 0; step < 5000; ++step) {
            std::vector<IndexType> ids;
            for (auto n = rng() % 7; n > 0; --n) ids.push_back(static_cast<IndexType>(rng() % 12));
            std::sort(ids.begin(), ids.end());
            Symbols key{std::span<const IndexType>(ids)};
            auto found = std::find_if(model.begin(), model.end(), [&](const Entry &e) { return e.first == ids; });
            if (rng() % 3 == 0) {
                auto it = map.find(key);
                ASSERT_EQ(it == map.end(), found == model.end());
                if (found == model.end()) continue;
                map.erase(it);
                *found = model.back();
                model.pop_back();
            } else {
                double value = step;
                auto [it, inserted] = map.try_emplace(key, value);
                ASSERT_EQ(inserted, found == model.end());
                if (inserted) model.emplace_back(ids, value);
            }
        }
        EXPECT_EQ(Entries(map), model) << "seed " << seed;
    }
}

}  // namespace
}  // namespace libzel::detail
