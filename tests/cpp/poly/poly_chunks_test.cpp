/*
 * Checks the rules that decide into how many chunks polynomial work is split, and where squaring
 * places its row boundaries. The counts grow with the work and are capped by the thread limit,
 * with a lower cap once products exceed degree two. Most cases pass the thread numbers in
 * directly; only the thread limit test sets up a real pool.
 */
#include "libzel/poly/poly_chunks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "libzel/process/thread_pool.hpp"
#include "pool_scope.hpp"

namespace libzel::detail {
namespace {

// The count is the work divided by 4096 and rounded down, at least 1 and at most the thread count:
// 16000 / 4096 is 3.9 and gives 3.
TEST(PolyChunks, ChunksForWorkNeedsWholeBlocksOf4096) {
    EXPECT_EQ(ChunksForWork(4096, 8), 1u);
    EXPECT_EQ(ChunksForWork(4097, 8), 1u);
    EXPECT_EQ(ChunksForWork(8192, 8), 2u);
    EXPECT_EQ(ChunksForWork(16000, 8), 3u);
    EXPECT_EQ(ChunksForWork(1u << 30, 8), 8u);
    EXPECT_EQ(ChunksForWork(1u << 30, 1), 1u);
}

TEST(PolyChunks, MergeAsksForFourTimesTheThreads) {
    EXPECT_EQ(MergeChunkCount(8191, 8), 1u);
    // 8192 is two blocks, and four times two is 8. At 8191 there is a single block, which stays
    // one chunk and is not multiplied.
    EXPECT_EQ(MergeChunkCount(8192, 8), 8u);
    EXPECT_EQ(MergeChunkCount(1u << 30, 8), 32u);
    EXPECT_EQ(MergeChunkCount(1u << 30, 1), 1u);
}

TEST(PolyChunks, ThreadLimitIsCappedAndOneOnWorkers) {
    {
        testing::ScopedThreads scope(8, 8);
        EXPECT_EQ(PolyThreadLimit(), 8u);
        // The caller's chunk ends only once a worker has run the other, which
        // the caller would otherwise take back and run itself.
        std::atomic<bool> pool_chunk_ran{false};
        auto inside = GlobalThreadPool.ParallelCollect<std::uint64_t>(0, 2, 2, [&](std::uint64_t b, std::uint64_t) {
            const std::size_t limit = PolyThreadLimit();
            // The limit is read before the flag is set, so each chunk reports the value of the
            // thread it runs on.
            if (b == 0) pool_chunk_ran = true;
            while (!pool_chunk_ran) std::this_thread::yield();
            return limit;
        });
        EXPECT_EQ(inside.front(), 1u);  // a pool task
        EXPECT_EQ(inside.back(), 8u);   // the caller's chunk
    }
    {
        // Eight workers do not raise the limit above the three threads asked for.
        testing::ScopedThreads scope(3, 8);
        EXPECT_EQ(PolyThreadLimit(), 3u);
    }
    {
        testing::ScopedThreads scope(20, 20);
        EXPECT_EQ(PolyThreadLimit(), 16u);
    }
}

struct MultiplyCase {
    std::uint64_t terms_a, terms_b;
    int degree_a, degree_b;
    std::size_t threads;  // NumThreads and workers alike
    std::size_t expected;
};

class MultiplyChunks : public ::testing::TestWithParam<MultiplyCase> {};

TEST_P(MultiplyChunks, FollowsTheRule) {
    const auto c = GetParam();
    // The thread limit is capped at 16 but the worker count is passed as it is. The last row
    // depends on this: degree six on 32 workers gives 32 / 4 = 8, where a quarter of the capped 16
    // would be 4.
    const std::size_t t = std::min<std::size_t>(c.threads, 16);
    EXPECT_EQ(MultiplyChunkCount(c.terms_a, c.terms_b, c.degree_a, c.degree_b, t, c.threads), c.expected);
}

// 100 * 50 products fill one block of 4096 and 100 * 100 fill two. Three rows times 100000 stop at
// 3 chunks, since the first operand is split by rows.
INSTANTIATE_TEST_SUITE_P(
    Worked, MultiplyChunks,
    ::testing::Values(MultiplyCase{100, 50, 1, 1, 8, 1}, MultiplyCase{100, 100, 1, 1, 8, 2},
                      MultiplyCase{1000, 1000, 1, 1, 8, 8}, MultiplyCase{1000, 1000, 2, 1, 8, 2},
                      MultiplyCase{1000, 1000, 1, 1, 16, 16}, MultiplyCase{1000, 1000, 2, 1, 16, 4},
                      MultiplyCase{1000, 1000, 1, 1, 1, 1}, MultiplyCase{3, 100000, 1, 1, 8, 3},
                      MultiplyCase{1000, 1000, 2, 1, 1, 1}, MultiplyCase{1000, 1000, 1, 1, 32, 16},
                      MultiplyCase{1000, 1000, 3, 3, 32, 8}));

TEST(PolyChunks, SquareChunkCount) {
    EXPECT_EQ(SquareChunkCount(127, 127 * 128 / 2, 1, 8, 8), 1u);  // 8,128 products
    EXPECT_EQ(SquareChunkCount(128, 128 * 129 / 2, 1, 8, 8), 2u);
    EXPECT_EQ(SquareChunkCount(1000, 500500, 1, 8, 8), 8u);
    EXPECT_EQ(SquareChunkCount(1000, 500500, 2, 8, 8), 2u);
    EXPECT_EQ(SquareChunkCount(1000, 500500, 2, 16, 16), 4u);
    EXPECT_EQ(SquareChunkCount(1000, 500500, 1, 1, 8), 1u);
}

struct BoundaryCase {
    std::uint64_t terms;
    std::size_t chunks;
    std::vector<std::uint64_t> bounds;
};

class SquareBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

// Row i is multiplied with itself and the rows after it, so early rows cost more. For 128 terms
// there are 8256 products; the first 37 rows make 4070, and one more would pass the half, 4128.
// With more chunks than rows some chunks are empty, as in {0, 0, 0, 1, 2}.
TEST_P(SquareBoundaries, BalanceProducts) {
    const auto &c = GetParam();
    EXPECT_EQ(SquareRowBoundaries(c.terms, c.chunks), c.bounds);
}

INSTANTIATE_TEST_SUITE_P(Worked, SquareBoundaries,
                         ::testing::Values(BoundaryCase{128, 2, {0, 37, 128}},
                                           BoundaryCase{1000, 4, {0, 134, 293, 500, 1000}},
                                           BoundaryCase{10, 3, {0, 1, 4, 10}}, BoundaryCase{1, 1, {0, 1}},
                                           BoundaryCase{2, 4, {0, 0, 0, 1, 2}}));

}  // namespace
}  // namespace libzel::detail
