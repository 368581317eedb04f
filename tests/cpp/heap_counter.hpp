// Counts the blocks and bytes that operator new hands to the calling thread
// while a HeapCount is alive, so a test can check what a structure keeps
// (the count replaces the global operator new of the test program; blocks
// of the private heap behind HeapAllocator are not seen).
#pragma once

#include <cstdint>

namespace libzel::testing {

class HeapCount {
  public:
    HeapCount();
    ~HeapCount();
    HeapCount(const HeapCount &) = delete;
    HeapCount &operator=(const HeapCount &) = delete;

    // Blocks and bytes allocated and not yet freed since the start (negative
    // when more was freed than allocated), and the most bytes held at once.
    std::int64_t live_blocks() const;
    std::int64_t live_bytes() const;
    std::int64_t peak_bytes() const;
};

}  // namespace libzel::testing
