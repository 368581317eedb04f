/*
 * Tests the key type that holds a list of variable ids: its hash, the ways to build it, where it
 * stores the ids, and what copying and moving leave behind. Up to four ids live inside the object
 * and longer lists in a separate block, so the copy and move tests cover both kinds. Ids turns a
 * key into a plain vector for comparison where the order of the ids matters.
 */
#include "libzel/poly/symbols.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ranges>
#include <stdexcept>
#include <utility>
#include <vector>

namespace libzel {
namespace {

std::vector<IndexType> Ids(const Symbols &key) { return {key.begin(), key.end()}; }

struct HashCase {
    std::vector<IndexType> ids;
    std::uint64_t hash;
};

class SymbolsHashTest : public ::testing::TestWithParam<HashCase> {};

TEST_P(SymbolsHashTest, MatchesKnownValue) {
    const HashCase &c = GetParam();
    EXPECT_EQ(SymbolsHash{}(Symbols(std::span<const IndexType>(c.ids))), c.hash);
}

// The results are fixed numbers, so any change to the hash function shows up here. The lengths 0
// to 5 take in keys on both sides of the inline limit of four.
INSTANTIATE_TEST_SUITE_P(KnownKeys, SymbolsHashTest,
                         ::testing::Values(HashCase{{}, 0}, HashCase{{0}, 0}, HashCase{{0, 0}, 0},
                                           HashCase{{1}, 0x9E3779B97F4A7C15ULL},
                                           HashCase{{0, 1}, 0x7F4A7C159E3779B9ULL},
                                           HashCase{{1, 2}, 0x9CCC71E243248F66ULL},
                                           HashCase{{1, 2, 3}, 0x1ABEB20EBDCAF34AULL},
                                           HashCase{{1, 2, 3, 4}, 0x1F50C5A0C53515A0ULL},
                                           HashCase{{1, 2, 3, 4, 5}, 0x5BC77E50E71C31C7ULL}));

// Keys that hash alike must still differ.
TEST(SymbolsTest, EqualHashesDoNotMakeEqualKeys) {
    Symbols empty, x0{0}, x0x0{0, 0};
    // All three keys have hash 0 in the table above and differ only in length, so equality must
    // also look at the number of ids.
    EXPECT_NE(empty, x0);
    EXPECT_NE(x0, x0x0);
    EXPECT_NE(empty, x0x0);
    EXPECT_EQ(x0, Symbols{0});
}

TEST(SymbolsTest, BuildingForms) {
    std::vector<IndexType> unsorted{5, 3};
    // Building from a span keeps the given order; only Sorted and Pair put the ids in ascending
    // order.
    EXPECT_EQ(Ids(Symbols(std::span<const IndexType>(unsorted))), (std::vector<IndexType>{5, 3}));
    EXPECT_EQ(Ids(Symbols::Sorted(unsorted)), (std::vector<IndexType>{3, 5}));
    EXPECT_EQ(Ids(Symbols::Pair(7, 2)), (std::vector<IndexType>{2, 7}));
    EXPECT_EQ(Ids(Symbols::Pair(2, 7)), (std::vector<IndexType>{2, 7}));
    EXPECT_EQ(Ids(Symbols::Pair(4, 4)), (std::vector<IndexType>{4, 4}));
    std::vector<IndexType> big{9, 1, 8, 2, 7, 3};
    EXPECT_EQ(Ids(Symbols::Sorted(big)), (std::vector<IndexType>{1, 2, 3, 7, 8, 9}));
    // Sorting is by unsigned value.
    std::vector<IndexType> high{0xFFFFFFFFu, 1};
    // Compared as signed numbers, 0xFFFFFFFF would be -1 and come first.
    EXPECT_EQ(Ids(Symbols::Sorted(high)), (std::vector<IndexType>{1, 0xFFFFFFFFu}));
}

TEST(SymbolsTest, InlineUpToFourIds) {
    Symbols four{1, 2, 3, 4};
    EXPECT_TRUE(four.IsInline());
    EXPECT_EQ(four.capacity(), 4u);
    // Inline ids start at the very address of the object.
    EXPECT_EQ(reinterpret_cast<const void *>(four.data()), reinterpret_cast<const void *>(&four));
    Symbols five{1, 2, 3, 4, 5};
    EXPECT_FALSE(five.IsInline());
    EXPECT_EQ(five.capacity(), 5u);
    EXPECT_EQ(five.size(), 5u);
    // Four ids of 4 bytes take 16 of the 24 bytes; a new member could enlarge every stored key.
    EXPECT_EQ(sizeof(Symbols), 24u);
}

TEST(SymbolsTest, CopyOfOutOfLineKeyIsIndependent) {
    Symbols original{1, 2, 3, 4, 5};
    Symbols copy(original);
    EXPECT_EQ(copy, original);
    EXPECT_NE(copy.data(), original.data());
    // Writes through the copy: if the two shared a block, original[0] would become 0 as well.
    copy.data()[0] = 0;
    EXPECT_EQ(original[0], 1u);

    Symbols assigned{9};
    assigned = original;
    EXPECT_EQ(assigned, original);
    EXPECT_NE(assigned.data(), original.data());
    // Goes from five ids to one, so the key must return to inline storage.
    assigned = Symbols{3};
    EXPECT_TRUE(assigned.IsInline());
    EXPECT_EQ(Ids(assigned), (std::vector<IndexType>{3}));
}

TEST(SymbolsTest, MovedFromKeyIsEmptyAndInline) {
    // The loop variable is a copy because the elements of an initializer list are const and could
    // not be moved from.
    for (Symbols source : {Symbols{1, 2}, Symbols{1, 2, 3, 4, 5, 6}}) {
        Symbols expected = source;
        const IndexType *block = source.data();
        Symbols target(std::move(source));
        EXPECT_EQ(target, expected);
        // A long key hands over its block, so the address stays the same. Inline ids are part of
        // the object and have to be copied.
        if (!target.IsInline()) EXPECT_EQ(target.data(), block);
        EXPECT_TRUE(source.empty());
        EXPECT_EQ(source.capacity(), 4u);

        // Seven ids make the receiver hold a block of its own before it is moved into.
        Symbols assigned{1, 1, 1, 1, 1, 1, 1};
        assigned = std::move(target);
        EXPECT_EQ(assigned, expected);
        EXPECT_TRUE(target.empty());
        EXPECT_EQ(target.capacity(), 4u);
    }
}

TEST(SymbolsTest, MoreThanMaxIdsRefused) {
    // The range has 2^32 ids, one more than the largest allowed count of 2^32 - 1. The view makes
    // them on demand, so the range itself needs no storage.
    auto too_many = std::views::iota(std::uint64_t{0}, std::uint64_t{1} << 32) |
                    std::views::transform([](std::uint64_t v) { return static_cast<IndexType>(v); });
    try {
        Symbols key(too_many.begin(), too_many.end());
        FAIL() << "expected std::length_error";
    } catch (const std::length_error &e) {
        EXPECT_STREQ(e.what(), "SmallVector size overflow");
    }
    // The largest allowed count is checked as a bare number, without building a key of that
    // length.
    EXPECT_NO_THROW(detail::CheckSymbolsSize(0xFFFFFFFFULL));
    EXPECT_THROW(Symbols::WithSize(std::uint64_t{1} << 32), std::length_error);
}

}  // namespace
}  // namespace libzel
