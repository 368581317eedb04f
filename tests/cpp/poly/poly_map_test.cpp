/*
 * Exercises the hash table behind PolyMapType, which keeps its entries in one contiguous sequence:
 * an insert appends, and an erase moves the last entry into the gap. Tests compare tables through
 * Entries, so order counts as well as content. The bucket count follows the largest size or
 * reservation a table has seen, not its current size, and is reported even while a short table is
 * searched by scanning without a bucket array. Bulk construction, serial or by workers, has to
 * match one-by-one insertion. The random tests repeat their edits on a plain vector model and use
 * fixed seeds, so a failure can be reproduced.
 */
#include "libzel/poly/poly_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace libzel::detail {
namespace {

using Entry = std::pair<std::vector<IndexType>, double>;

// Copies the table into plain vectors in iteration order. Comparing two results thus checks
// positions too: the same entries in another order compare unequal.
std::vector<Entry> Entries(const PolyMapType &map) {
    std::vector<Entry> out;
    for (const auto &[key, value] : map) out.emplace_back(std::vector<IndexType>(key.begin(), key.end()), value);
    return out;
}

// The empty key kC is an ordinary key; it appears as {} in the expected lists.
const Symbols kA{1}, kB{2, 3}, kC{};

// Every case starts with kA, kB, kC at positions 0, 1, 2. Erasing kA puts kC at 0 and leaves kB at
// 1; erasing kB puts kC at 1; erasing kC moves nothing.
TEST(PolyMapTest, EraseMovesLastEntryIntoGap) {
    struct Case {
        Symbols erased;
        std::vector<Entry> expected;
        // Offset of the iterator that erase returns. It points at the gap, which now holds the
        // moved entry, so a loop that erases must look at that position again. Erasing the last
        // entry gives 2, the new size, which is end().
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
        // The moved entry must be reachable by look-up as well as by iteration, so erase has to
        // update whatever records the entry's old position.
        for (const auto &[key, value] : map) EXPECT_EQ(map.find(key)->second, value);
    }
}

TEST(PolyMapTest, ExistingKeyKeepsItsPositionAndValue) {
    PolyMapType map;
    map.try_emplace(kA, 1.0);
    map.try_emplace(kB, 2.0);
    // The offered 5.0 must be dropped: the stored 1.0 plus the 4.0 added below gives 5.0, while an
    // overwrite would end at 9.0.
    auto [it, inserted] = map.try_emplace(kA, 5.0);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(it, map.begin());
    it->second += 4.0;
    EXPECT_EQ(Entries(map), (std::vector<Entry>{{{1}, 5.0}, {{2, 3}, 2.0}}));
}

// Pins the points where the table doubles. A count of b buckets holds b * 4 / 5 entries, rounded
// down: 4 hold 3, 8 hold 6, 16 hold 12, 32 hold 25. The 4th, 7th, 13th and 26th entries therefore
// each force a doubling.
TEST(PolyMapTest, BucketArrayGrowsPastFourFifths) {
    PolyMapType map;
    EXPECT_EQ(map.bucket_count(), 0u);
    EXPECT_FLOAT_EQ(map.max_load_factor(), 0.8F);
    // (count after insertion, buckets)
    const std::vector<std::pair<IndexType, std::uint64_t>> steps{{1, 4},  {3, 4},  {4, 8},   {6, 8},
                                                                  {7, 16}, {12, 16}, {13, 32}, {26, 64}};
    // Carries over from step to step, so one table grows through the whole list instead of being
    // refilled for each row.
    IndexType next = 0;
    for (auto [count, buckets] : steps) {
        while (next < count) map.try_emplace(Symbols{next++}, 1.0);
        EXPECT_EQ(map.bucket_count(), buckets) << "at " << count << " entries";
    }
}

TEST(PolyMapTest, ReserveSizesBothArraysAndNeverShrinks) {
    PolyMapType map;
    // Eight buckets hold 6 entries, so room for 7 needs 16.
    map.reserve(7);
    EXPECT_EQ(map.bucket_count(), 16u);
    EXPECT_GE(map.values().capacity(), 7u);
    for (IndexType i = 0; i < 5; ++i) map.try_emplace(Symbols{i}, i + 1.0);
    // A request below the present size of 5 must leave the 16 buckets alone.
    map.reserve(2);
    EXPECT_EQ(map.bucket_count(), 16u);
    // 64 buckets hold 51 entries, so 100 needs 128. The look-ups afterwards check that the five
    // entries survived the rebuild with their positions intact.
    map.reserve(100);
    EXPECT_EQ(map.bucket_count(), 128u);
    for (IndexType i = 0; i < 5; ++i) EXPECT_EQ(map.find(Symbols{i})->second, i + 1.0);
}

// Ten entries need 16 buckets, and clear keeps that count. Key 3 was present before, so finding it
// afterwards would reveal an index left over from the old contents.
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
    // Moves the copy's last entry, {5, 6, 7, 8, 9}, to position 0. The original must keep its six
    // entries, and the copy must still find the moved one.
    copy.erase(copy.begin());
    EXPECT_EQ(map.size(), 6u);
    EXPECT_NE(copy.find(Symbols{5, 6, 7, 8, 9}), copy.end());

    auto before = Entries(map);
    PolyMapType moved(std::move(map));
    EXPECT_EQ(Entries(moved), before);
    EXPECT_TRUE(map.empty());
    // A move hands over the buckets as well as the entries, so the source falls back to the zero
    // count of a new table and not to that of a cleared one.
    EXPECT_EQ(map.bucket_count(), 0u);
    map.try_emplace(kA, 1.0);  // a moved-from table is usable
    EXPECT_EQ(map.size(), 1u);

    // Both assignments have a target that already holds entries, so the old contents must be
    // replaced, not merged.
    copy = moved;
    EXPECT_EQ(Entries(copy), before);
    moved = std::move(copy);
    EXPECT_EQ(Entries(moved), before);
    EXPECT_EQ(copy.bucket_count(), 0u);
}

// A table of up to sixteen entries scans instead of hashing, also when it is
// made whole (a row of a file read into its constraint): a model of many
// short rows keeps no bucket array per row.
TEST(PolyMapTest, ShortTablesKeepNoBucketArray) {
    // Sizes on both sides of the limit: 16 is the last that scans, 17 the first with a bucket
    // array. The bucket count is compared too, since the growth rule applies even when no array
    // exists; 8 entries report 16 buckets either way.
    for (std::size_t n : {std::size_t{8}, std::size_t{10}, std::size_t{16}, std::size_t{17}}) {
        PolyMapType grown;
        PolyMapType::value_container_type entries;
        for (IndexType i = 0; i < n; ++i) {
            grown.try_emplace(Symbols{i}, 1.0 + i);
            entries.emplace_back(Symbols{i}, 1.0 + i);
        }
        const PolyMapType made = PolyMapType::FromDistinct(std::move(entries));
        EXPECT_EQ(grown.has_bucket_array(), n > 16) << n;
        EXPECT_EQ(made.has_bucket_array(), n > 16) << n;
        EXPECT_EQ(made.bucket_count(), grown.bucket_count()) << n;
        for (IndexType i = 0; i < n; ++i) EXPECT_EQ(made.find(Symbols{i})->second, 1.0 + i);
    }
}

// Draws 200 keys from 20 * 20 possible pairs, so repeats are likely and the hashed route must also
// keep the first value of a repeated key. The first id is below 20 and the second at least 20,
// which keeps the ids ascending.
TEST(PolyMapTest, PrecomputedHashMatchesPlainInsertion) {
    PolyMapType plain, hashed;
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        auto a = static_cast<IndexType>(rng() % 20), b = static_cast<IndexType>(20 + rng() % 20);
        Symbols key{a, b};
        double value = i;
        plain.try_emplace(key, value);
        // The caller's hash has to come from the table's own hasher; with another value, later
        // look-ups by key would search in the wrong place. The prefetch is a hint and must not
        // change the outcome.
        std::uint64_t h = SymbolsHash{}(key);
        hashed.prefetch(h);
        hashed.try_emplace_hashed(h, key, value);
    }
    EXPECT_EQ(Entries(plain), Entries(hashed));
}

// A table capped at 8 buckets stands in for the 2^32 cap.
TEST(PolyMapTest, BucketOverflowRemovesTheNewEntry) {
    DenseMap<Symbols, double, SymbolsHash, std::equal_to<Symbols>, 8> map;
    // Six entries are what 8 buckets hold (8 * 4 / 5 = 6), so the next new key would need 16 and
    // passes the cap.
    for (IndexType i = 0; i < 6; ++i) map.try_emplace(Symbols{i}, i);
    EXPECT_EQ(map.bucket_count(), 8u);
    try {
        map.try_emplace(Symbols{99}, 1.0);
        FAIL() << "expected std::overflow_error";
    } catch (const std::overflow_error &e) {
        EXPECT_STREQ(e.what(), "ankerl::unordered_dense: reached max bucket size, cannot increase size");
    }
    // The failed insert must leave no trace: the size is back at 6, the new key is absent and the
    // older keys still resolve.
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
            // Symbols are built from ascending ids here. Sorting also makes the ids a single
            // canonical form, so the model's vector comparison agrees with key equality.
            std::sort(ids.begin(), ids.end());
            Symbols key{std::span<const IndexType>(ids)};
            auto found = std::find_if(model.begin(), model.end(), [&](const Entry &e) { return e.first == ids; });
            if (rng() % 3 == 0) {
                auto it = map.find(key);
                // Table and model must agree on presence before either is edited; otherwise the
                // erase below could be given end().
                ASSERT_EQ(it == map.end(), found == model.end());
                if (found == model.end()) continue;
                map.erase(it);
                *found = model.back();
                // The last entry was copied over the erased one first, mirroring the table's own
                // removal. When the erased entry is itself last, that copy changes nothing and the
                // pop alone removes it.
                model.pop_back();
            } else {
                double value = step;
                auto [it, inserted] = map.try_emplace(key, value);
                ASSERT_EQ(inserted, found == model.end());
                // A key already present keeps its old value in the table, so the model must stay
                // unchanged as well.
                if (inserted) model.emplace_back(ids, value);
            }
        }
        EXPECT_EQ(Entries(map), model) << "seed " << seed;
    }
}

// The bucket count that the growth rule gives a table which, over its life,
// held at most `peak` entries at once and was asked to reserve `reserved`.
std::uint64_t ExpectedBuckets(std::size_t peak, std::size_t reserved) {
    if (peak == 0 && reserved == 0) return 0;
    // Doubles from the smallest array until the larger of the two numbers fits. With peak 13 and
    // reserved 7, the capacities 3, 6 and 12 are too small and 25 is enough, giving 32.
    std::uint64_t buckets = 4;
    while (buckets * 4 / 5 < std::max(peak, reserved)) buckets *= 2;
    return buckets;
}

// A table and its model: the entries in insertion order with swap-with-last
// removal, and the most entries and the largest reservation it has seen.
struct Modelled {
    PolyMapType map;
    std::vector<Entry> model;
    // These do not go down when entries are erased or cleared, because the table keeps its buckets
    // then; the current size alone could not predict the bucket count.
    std::size_t peak = 0, reserved = 0;

    // Looks up every key of the universe, present or not, and compares positions, so both false
    // hits and stale indices show up. A fatal assertion leaves just this function; the caller has
    // to test for it.
    void Check(const std::vector<Symbols> &universe) const {
        ASSERT_EQ(Entries(map), model);
        EXPECT_EQ(map.bucket_count(), ExpectedBuckets(peak, reserved));
        for (const Symbols &key : universe) {
            std::vector<IndexType> ids(key.begin(), key.end());
            auto found = std::find_if(model.begin(), model.end(), [&](const Entry &e) { return e.first == ids; });
            auto it = map.find(key);
            ASSERT_EQ(it == map.end(), found == model.end());
            if (found != model.end()) EXPECT_EQ(it - map.begin(), found - model.begin());
        }
    }
};

// Random edits on a key set small enough that the tables keep passing the
// scanning limit in both directions; copies, moves, clears and reservations
// happen on either side of it.
TEST(PolyMapTest, TablesAroundTheScanningLimitMatchTheModel) {
    // About 1.6 times the limit: random edits settle near the limit.
    constexpr auto kLimit = static_cast<IndexType>(PolyMapType::kLinearScanLimit);
    // With a limit of 16 this makes 1 + 16 + 8 = 25 keys: the empty one, singles, and runs of five
    // ids.
    std::vector<Symbols> universe{Symbols{}};
    for (IndexType i = 0; i < kLimit; ++i) universe.push_back(Symbols{i});
    for (IndexType i = 0; i < kLimit / 2; ++i) universe.push_back(Symbols{i, i + 1, i + 2, i + 3, i + 4});
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 rng(seed);
        Modelled t;
        int crossed_up = 0, crossed_down = 0;
        for (int step = 0; step < 4000; ++step) {
            const std::size_t before = t.map.size();
            const Symbols &key = universe[rng() % universe.size()];
            std::vector<IndexType> ids(key.begin(), key.end());
            auto found = std::find_if(t.model.begin(), t.model.end(), [&](const Entry &e) { return e.first == ids; });
            // Out of 100: 50 insert, 32 erase, 6 copy, 4 move, 3 clear and 5 reserve.
            const unsigned op = rng() % 100;
            if (op < 50) {
                double value = step;
                // Even draws take the plain route and odd ones the precomputed hash, so both meet
                // the table in each of its two modes.
                auto [it, inserted] = op % 2 == 0 ? t.map.try_emplace(key, value)
                                                  : t.map.try_emplace_hashed(SymbolsHash{}(key), Symbols(key), value);
                ASSERT_EQ(inserted, found == t.model.end());
                if (inserted) t.model.emplace_back(ids, value);
                EXPECT_EQ(it->first, key);
                t.peak = std::max(t.peak, t.model.size());
            } else if (op < 82) {
                // Nothing changed, so the check and the crossing counts are skipped.
                if (found == t.model.end()) continue;
                auto position = found - t.model.begin();
                auto it = t.map.erase(t.map.find(key));
                ASSERT_EQ(it - t.map.begin(), position);
                *found = t.model.back();
                t.model.pop_back();
            } else if (op < 88) {
                PolyMapType copy(t.map);
                t.map.try_emplace(Symbols{99}, 1.0);  // the copy is independent
                // Continues with the copy and drops the table that received key 99, which is
                // outside the universe and unknown to the model. The copy must therefore carry the
                // bucket count too, even if it was set by an earlier, larger size.
                std::swap(t.map, copy);
            } else if (op < 92) {
                PolyMapType moved(std::move(t.map));
                EXPECT_TRUE(t.map.empty());
                EXPECT_EQ(t.map.bucket_count(), 0u);
                t.map = std::move(moved);
            } else if (op < 95) {
                t.map.clear();
                t.model.clear();
            } else {
                const std::size_t n = rng() % 20;
                t.map.reserve(n);
                EXPECT_GE(t.map.values().capacity(), n);
                t.reserved = std::max(t.reserved, n);
            }
            const std::size_t after = t.map.size();
            // Counts passages over the limit in each direction, including those made by clear.
            crossed_up += before <= PolyMapType::kLinearScanLimit && after > PolyMapType::kLinearScanLimit;
            crossed_down += before > PolyMapType::kLinearScanLimit && after <= PolyMapType::kLinearScanLimit;
            ASSERT_NO_FATAL_FAILURE(t.Check(universe)) << "seed " << seed << " step " << step;
        }
        // Guards the test itself: if the mix of edits stopped crossing the limit, the comparisons
        // would still pass but prove little.
        EXPECT_GT(crossed_up, 10) << "seed " << seed;
        EXPECT_GT(crossed_down, 10) << "seed " << seed;
    }
}

// A table made from distinct entries in one pass equals one that reserved the
// same room and took the entries one by one: order, bucket count, look-ups,
// and the effect of later edits.
TEST(PolyMapTest, FromDistinctEqualsInsertingOneByOne) {
    const std::size_t sizes[] = {0, 1, 5, 8, 9, 13, 100, 5000};
    for (std::size_t n : sizes) {
        std::mt19937 rng(static_cast<unsigned>(n));
        std::vector<Symbols> keys;
        PolyMapType distinct_keys;
        while (keys.size() < n) {
            std::vector<IndexType> ids;
            for (auto k = rng() % 6; k > 0; --k) ids.push_back(static_cast<IndexType>(rng() % 40));
            std::sort(ids.begin(), ids.end());
            Symbols key{std::span<const IndexType>(ids)};
            // The scratch table filters repeats, since FromDistinct expects distinct keys and
            // random ids, drawn below 40, can repeat.
            if (distinct_keys.try_emplace(key, 0.0).second) keys.push_back(key);
        }
        // Capacities below, at and above the entry count; the larger of the two decides the bucket
        // count. For n = 13, capacity 0 gives 32 buckets and capacity 39 gives 64.
        for (std::size_t capacity : {std::size_t{0}, n, n + 7, std::size_t{20}, 3 * n}) {
            const std::string label = std::to_string(n) + " entries, capacity " + std::to_string(capacity);
            PolyMapType one_by_one;
            one_by_one.reserve(capacity);
            PolyMapType::value_container_type entries;
            for (std::size_t i = 0; i < n; ++i) {
                one_by_one.try_emplace(keys[i], i + 0.5);
                entries.emplace_back(keys[i], i + 0.5);
            }
            PolyMapType bulk = PolyMapType::FromDistinct(std::move(entries), capacity);
            EXPECT_EQ(Entries(bulk), Entries(one_by_one)) << label;
            EXPECT_EQ(bulk.bucket_count(), one_by_one.bucket_count()) << label;
            // reserve(0) alone already gives the smallest array.
            EXPECT_EQ(bulk.bucket_count(), ExpectedBuckets(std::max<std::size_t>(n, 1), capacity)) << label;
            EXPECT_GE(bulk.values().capacity(), std::max(n, capacity)) << label;
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(static_cast<std::size_t>(bulk.find(keys[i]) - bulk.begin()), i) << label;
            EXPECT_EQ(bulk.find(Symbols{99}), bulk.end()) << label;
            // Later edits see the same table.
            for (PolyMapType *map : {&bulk, &one_by_one}) {
                // Keys 99 and 98 lie outside the drawn ids, so both are new. For n = 5, key 99
                // goes to position 5, the erase of position 2 moves it there, and key 98 takes
                // position 5.
                map->try_emplace(Symbols{99}, 1.0);
                if (n > 2) map->erase(map->find(keys[n / 2]));
                map->try_emplace(Symbols{98}, 2.0);
            }
            EXPECT_EQ(Entries(bulk), Entries(one_by_one)) << label;
            EXPECT_EQ(bulk.bucket_count(), one_by_one.bucket_count()) << label;
            for (const auto &[key, value] : one_by_one) EXPECT_EQ(bulk.find(key)->second, value) << label;
        }
    }
}

// Built by workers, the table equals FromDistinct's in its entries, bucket
// count, look-ups and later edits, whatever the worker count (more workers
// than buckets included, where nearly every probe run crosses a worker's
// part) and whether the workers run at once or one after another.
TEST(PolyMapTest, FromDistinctInParallelEqualsFromDistinct) {
    // A runner must call work(k) once for each k below chunks and return after all calls have
    // ended. Joining here keeps the reference to work valid; k is captured by value because the
    // loop goes on changing it.
    const auto at_once = [](std::size_t chunks, auto &&work) {
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < chunks; ++k) threads.emplace_back([&work, k] { work(k); });
        for (std::thread &t : threads) t.join();
    };
    // Finishes the highest chunk before starting the next lower one, so a worker that relied on an
    // earlier chunk's result would fail here.
    const auto backwards = [](std::size_t chunks, auto &&work) {
        for (std::size_t k = chunks; k-- > 0;) work(k);
    };
    for (std::size_t n : {0, 1, 16, 17, 100, 5000, 70000}) {
        std::vector<Symbols> keys;
        for (std::size_t i = 0; i < n; ++i) {
            // The pair (i % 400, i / 400) identifies i, so keys do not repeat; 401 gives Pair(1,
            // 100001) and 402 the single key {402}. Pairs and singles differ in length and cannot
            // collide.
            const auto a = static_cast<IndexType>(i % 400), b = static_cast<IndexType>(i / 400);
            keys.push_back(i % 3 == 0 ? Symbols{static_cast<IndexType>(i)} : Symbols::Pair(a, b + 100000));
        }
        PolyMapType::value_container_type entries;
        for (std::size_t i = 0; i < n; ++i) entries.emplace_back(keys[i], i + 0.25);
        // Passes a copy, because the same entries are built again for each worker count and
        // runner.
        const PolyMapType expected = PolyMapType::FromDistinct(entries);
        for (std::size_t chunks : {1, 2, 3, 8, 64}) {
            for (bool threads : {false, true}) {
                const std::string label = std::to_string(n) + " entries, " + std::to_string(chunks) + " workers" +
                                          (threads ? " at once" : " backwards");
                PolyMapType built = threads ? PolyMapType::FromDistinctInParallel(entries, chunks, at_once)
                                            : PolyMapType::FromDistinctInParallel(entries, chunks, backwards);
                EXPECT_EQ(Entries(built), Entries(expected)) << label;
                EXPECT_EQ(built.bucket_count(), expected.bucket_count()) << label;
                EXPECT_EQ(built.has_bucket_array(), expected.has_bucket_array()) << label;
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_EQ(static_cast<std::size_t>(built.find(keys[i]) - built.begin()), i) << label;
                EXPECT_EQ(built.find(Symbols{999999}), built.end()) << label;
                // Erasing runs the probe runs backwards; every key left is still found.
                PolyMapType edited = expected;
                for (PolyMapType *map : {&built, &edited}) {
                    // Each key is looked up afresh, since the previous erase may have moved its
                    // entry.
                    for (std::size_t i = 0; i < n; i += 7) map->erase(map->find(keys[i]));
                    map->try_emplace(Symbols{999999}, 1.0);
                }
                EXPECT_EQ(Entries(built), Entries(edited)) << label;
                for (const auto &[key, value] : edited) ASSERT_EQ(built.find(key)->second, value) << label;
                for (std::size_t i = 0; i < n; i += 7) ASSERT_EQ(built.find(keys[i]), built.end()) << label;
            }
        }
    }
}

TEST(PolyMapTest, FromDistinctRefusesMoreThanTheBucketCapHolds) {
    using Capped = DenseMap<Symbols, double, SymbolsHash, std::equal_to<Symbols>, 8>;
    Capped::value_container_type entries;
    for (IndexType i = 0; i < 6; ++i) entries.emplace_back(Symbols{i}, i);
    // Six entries just fill the cap. The list is copied here so that a seventh can be added and
    // the same build tried again.
    Capped full = Capped::FromDistinct(entries);
    EXPECT_EQ(full.bucket_count(), 8u);
    EXPECT_EQ(full.size(), 6u);
    entries.emplace_back(Symbols{6}, 6.0);
    try {
        (void)Capped::FromDistinct(std::move(entries));
        FAIL() << "expected std::overflow_error";
    } catch (const std::overflow_error &e) {
        EXPECT_STREQ(e.what(), "ankerl::unordered_dense: reached max bucket size, cannot increase size");
    }
}

// The cap is enforced the same way before and after the bucket array exists:
// a cap of 8 buckets is reached at 7 entries, one of 16 at 13.
template <std::uint64_t Cap>
void CheckBucketCap() {
    DenseMap<Symbols, double, SymbolsHash, std::equal_to<Symbols>, Cap> map;
    // The largest count the cap allows: 6 for 8 buckets, 12 for 16, 25 for 32.
    const auto most = static_cast<IndexType>(Cap * 4 / 5);
    for (IndexType i = 0; i < most; ++i) map.try_emplace(Symbols{i}, i);
    EXPECT_EQ(map.bucket_count(), Cap);
    EXPECT_THROW(map.try_emplace(Symbols{99}, 1.0), std::overflow_error) << "cap " << Cap;
    EXPECT_EQ(map.size(), most);
    EXPECT_EQ(map.find(Symbols{99}), map.end());
    // Checks positions after the refused insert, so a rollback that disturbed the order would be
    // noticed.
    for (IndexType i = 0; i < most; ++i) EXPECT_EQ(map.find(Symbols{i}) - map.begin(), i);
}

TEST(PolyMapTest, BucketCapHoldsOnBothSidesOfTheScanningLimit) {
    CheckBucketCap<8>();
    CheckBucketCap<16>();
    // Here 25 entries exceed the scanning limit, so the refusal happens with a bucket array in
    // place; the two smaller caps are reached while the table still scans.
    CheckBucketCap<32>();
}

}  // namespace
}  // namespace libzel::detail
