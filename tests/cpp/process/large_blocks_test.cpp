#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../forked_child.hpp"
#include "../poly/poly_support.hpp"
#include "libzel/array/elementwise.hpp"
#include "libzel/array/poly_array.hpp"
#include "libzel/memory.hpp"
#include "../shared_constants.hpp"

namespace libzel::testing {
namespace {


TEST(LargeBlocks, FreedBlockServesTheNextRequestOfItsSize) {
    if (kSystemHeap) GTEST_SKIP() << "large blocks come from malloc in this build";
    // Mapped in whole pages: 3 MiB + 4 KiB.
    const std::size_t bytes = 3 * kMiB + 100;
    void *first = LargeBlockAllocate(bytes);
    LargeBlockFree(first, bytes);
    const std::size_t cached = LargeBlockCachedBytes();
    EXPECT_GE(cached, 3 * kMiB + 4096);
    void *second = LargeBlockAllocate(bytes);
    EXPECT_EQ(second, first);
    EXPECT_EQ(LargeBlockCachedBytes(), cached - (3 * kMiB + 4096));
    LargeBlockFree(second, bytes);
}

// 64 MiB is large enough for the helper that faults a fresh block in.
TEST(LargeBlocks, BlocksArePageAlignedAndWritable) {
    for (std::size_t bytes : {kMiB, 5 * kMiB + 1, 64 * kMiB}) {
        auto *block = static_cast<unsigned char *>(LargeBlockAllocate(bytes));
        if (!kSystemHeap) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 4096, 0u) << bytes;
        block[0] = 1;
        block[bytes - 1] = 2;
        EXPECT_EQ(block[0] + block[bytes - 1], 3);
        LargeBlockFree(block, bytes);
    }
}

// Forks while another thread takes and gives back blocks: each child, which
// has no such thread, takes and gives back one of its own.
TEST(LargeBlocks, ForkedChildUsesTheCacheWhileAnotherThreadDoes) {
    if (kSystemHeap) GTEST_SKIP() << "large blocks come from malloc in this build";
    const auto take_and_give = [] {
        void *block = LargeBlockAllocate(kLargeBlockBytes);
        LargeBlockFree(block, kLargeBlockBytes);
        return 0;
    };
    EXPECT_TRUE(ForkWhileBusy(take_and_give, take_and_give));
}

TEST(LargeBlocks, SmallRequestsUseTheHeapAndAreNotKept) {
    const std::size_t cached = LargeBlockCachedBytes();
    void *small = LargeBlockAllocate(kLargeBlockBytes - 1);
    LargeBlockFree(small, kLargeBlockBytes - 1);
    LargeBlockFree(nullptr, 8 * kMiB);
    EXPECT_EQ(LargeBlockCachedBytes(), cached);
}

TEST(LargeBlocks, KeptBytesStayWithinTheLimit) {
    // Mapped but never touched: no memory is used for them.
    const std::size_t bytes = kLargeBlockCacheBytes / 2;
    std::vector<void *> blocks;
    for (int i = 0; i < 3; ++i) blocks.push_back(LargeBlockAllocate(bytes));
    for (void *block : blocks) LargeBlockFree(block, bytes);
    EXPECT_LE(LargeBlockCachedBytes(), kLargeBlockCacheBytes);
    void *huge = LargeBlockAllocate(kLargeBlockCacheBytes + kMiB);
    const std::size_t cached = LargeBlockCachedBytes();
    LargeBlockFree(huge, kLargeBlockCacheBytes + kMiB);
    EXPECT_EQ(LargeBlockCachedBytes(), cached);
}

// The element buffer of a large element-wise result goes back to the pool
// and the next result of that size is made in it.
TEST(LargeBlocks, ElementwiseResultsReuseTheElementBuffer) {
    if (kSystemHeap) GTEST_SKIP() << "large blocks come from malloc in this build";
    auto alloc = MakeRealAllocator(2);
    const std::size_t n = 4 * kMiB / sizeof(Poly);
    PolyArray a = CreatePolyArray(std::vector<std::size_t>{n});
    for (std::size_t i = 0; i < n; ++i) a.data()[i] = Var(alloc, static_cast<IndexType>(i % 2));
    const Poly *first = nullptr;
    {
        PolyArray sum = ApplyElementwise<Plus>(a, a);
        first = sum.data();
        EXPECT_EQ(TermList(sum.data()[n - 1]), (TermVector{{{1}, 2.0}}));
    }
    // The newest block is the last one the limit would give back.
    EXPECT_GE(LargeBlockCachedBytes(), n * sizeof(Poly));
    PolyArray again = ApplyElementwise<Plus>(a, a);
    EXPECT_EQ(again.data(), first);
    EXPECT_EQ(TermList(again.data()[0]), (TermVector{{{0}, 2.0}}));
}

}  // namespace
}  // namespace libzel::testing
