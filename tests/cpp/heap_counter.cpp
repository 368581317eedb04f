/*
 * Routes the replaced global operator new and delete forms through one allocating and one freeing
 * helper over malloc, which adjust a per-thread tally while it is switched on. Constructing a
 * HeapCount zeroes and starts the calling thread's tally, and its destructor only stops the
 * counting. The figures belong to the thread and not to the object, so a thread should hold one
 * HeapCount at a time.
 */
#include "heap_counter.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace libzel::testing {
namespace {

struct Tally {
    bool on = false;
    std::int64_t blocks = 0;
    std::int64_t bytes = 0;
    std::int64_t peak = 0;
};
thread_local Tally tally;

void *AllocateOrNull(std::size_t n) noexcept {
    // malloc(0) may return null, which Allocate would take for exhausted memory, so an empty
    // request asks for one byte.
    void *p = std::malloc(n == 0 ? 1 : n);
    if (p != nullptr && tally.on) {
        ++tally.blocks;
        // The usable size can exceed n, but Free can ask for the same figure again, so both sides
        // balance.
        tally.bytes += static_cast<std::int64_t>(malloc_usable_size(p));
        tally.peak = std::max(tally.peak, tally.bytes);
    }
    return p;
}

void *Allocate(std::size_t n) {
    void *p = AllocateOrNull(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void Free(void *p) noexcept {
    if (p != nullptr && tally.on) {
        --tally.blocks;
        // The size must be read before the block is released.
        tally.bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
    }
    std::free(p);
}

}  // namespace

HeapCount::HeapCount() { tally = Tally{true, 0, 0, 0}; }
HeapCount::~HeapCount() { tally.on = false; }
std::int64_t HeapCount::live_blocks() const { return tally.blocks; }
std::int64_t HeapCount::live_bytes() const { return tally.bytes; }
std::int64_t HeapCount::peak_bytes() const { return tally.peak; }

}  // namespace libzel::testing

void *operator new(std::size_t n) { return libzel::testing::Allocate(n); }
void *operator new[](std::size_t n) { return libzel::testing::Allocate(n); }
void operator delete(void *p) noexcept { libzel::testing::Free(p); }
void operator delete[](void *p) noexcept { libzel::testing::Free(p); }
void operator delete(void *p, std::size_t) noexcept { libzel::testing::Free(p); }
void operator delete[](void *p, std::size_t) noexcept { libzel::testing::Free(p); }
// The nothrow forms too: AddressSanitizer brings its own, whose blocks the
// delete above would free() as if malloc had made them.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return libzel::testing::AllocateOrNull(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return libzel::testing::AllocateOrNull(n); }
void operator delete(void *p, const std::nothrow_t &) noexcept { libzel::testing::Free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { libzel::testing::Free(p); }
