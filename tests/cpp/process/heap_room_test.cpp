/*
 * Tests that the heap is given extra room once per process, in whole steps and up to a limit, and
 * that blocks filling it keep their contents. Checks run in death-test children, which report
 * through their exit status.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libzel/memory.hpp"
#include "../shared_constants.hpp"

namespace libzel::testing {
namespace {


// Run in a fresh process (the room is given once per process); exits with
// the number of failed checks, each reported on stderr.
[[noreturn]] void GiveRoomOnceAndAllocateFromIt() {
    int failures = 0;
    auto check = [&](bool ok, const char *what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
        }
    };
    // One byte under the threshold gives nothing and must not use up the single chance, since the
    // next request still has to succeed.
    HeapMakeRoom(kHeapRoomBytes - 1);
    check(HeapRoomBytes() == 0, "a small request gives no room");
    HeapMakeRoom(40 * kMiB);
    const std::size_t room = HeapRoomBytes();
    if (detail::Heap().adopt_region != nullptr) {
        // 40 MiB needs two steps of 32 MiB, hence 64.
        check(room == 64 * kMiB, "the room is the request in whole 32 MiB steps");
    } else {
        check(room == 0, "a heap that takes no region gets none");
    }
    HeapMakeRoom(200 * kMiB);
    check(HeapRoomBytes() == room, "a later request gives no more room");
    // Term-sized blocks filling the room and more, written and read back.
    std::vector<unsigned char *> blocks;
    // 96 MiB in 64-byte blocks makes 1,572,864 of them, more than the 64 MiB room can hold, so
    // allocation must carry on past its end.
    for (std::size_t i = 0; i < 96 * kMiB / 64; ++i) {
        auto *block = static_cast<unsigned char *>(HeapAllocate(64));
        std::memset(block, static_cast<int>(i & 0xFF), 64);
        blocks.push_back(block);
    }
    bool intact = true;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Neighbouring blocks carry different bytes, so an overlap would show at a block's first
        // or last byte.
        intact = intact && blocks[i][0] == (i & 0xFF) && blocks[i][63] == (i & 0xFF);
        HeapFree(blocks[i]);
    }
    check(intact, "blocks keep what was written");
    std::exit(failures);
}

TEST(HeapRoom, GivenOnceInWholeStepsAndServesAllocations) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(GiveRoomOnceAndAllocateFromIt(), ::testing::ExitedWithCode(0), "");
}

TEST(HeapRoom, IsCappedAtTheLimit) {
    // This style runs the test binary anew for the child, so no room given earlier in this process
    // carries over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HeapMakeRoom(kHeapRoomMaxBytes * 4);
            const bool adopted = detail::Heap().adopt_region != nullptr;
            std::exit(HeapRoomBytes() == (adopted ? kHeapRoomMaxBytes : 0) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace libzel::testing
