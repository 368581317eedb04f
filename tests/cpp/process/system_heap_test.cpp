#include <gtest/gtest.h>

#include <new>

#include "../heap_counter.hpp"
#include "libzel/memory.hpp"
#include "../shared_constants.hpp"

namespace libzel::testing {
namespace {


// std::stable_sort takes its buffer through the nothrow form; under
// AddressSanitizer a form left out would not match the counted delete.
TEST(HeapCount, CountsTheNothrowForms) {
    HeapCount count;
    int *one = new (std::nothrow) int(1);
    int *many = new (std::nothrow) int[4]();
    ASSERT_NE(one, nullptr);
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(count.live_blocks(), 2);
    delete one;
    delete[] many;
    EXPECT_EQ(count.live_blocks(), 0);
    operator delete(operator new(8, std::nothrow), std::nothrow);
    operator delete[](operator new[](8, std::nothrow), std::nothrow);
    EXPECT_EQ(count.live_blocks(), 0);
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A write into a freed block of term storage, or of a large block, is seen:
// the blocks come from the heap the sanitizer watches.
TEST(SystemHeap, SanitizerSeesFreedTermAndLargeBlocks) {
    if (!kSystemHeap || !kAddressSanitizer) GTEST_SKIP() << "needs a system-heap build with AddressSanitizer";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto write_after_free = [](void *block) { static_cast<volatile char *>(block)[16] = 1; };
    EXPECT_DEATH(
        {
            void *block = HeapAllocate(64);
            HeapFree(block);
            write_after_free(block);
        },
        "heap-use-after-free");
    EXPECT_DEATH(
        {
            void *block = LargeBlockAllocate(8 * kMiB);
            LargeBlockFree(block, 8 * kMiB);
            write_after_free(block);
        },
        "heap-use-after-free");
}

}  // namespace
}  // namespace libzel::testing
