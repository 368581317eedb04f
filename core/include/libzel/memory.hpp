// The heap that term storage comes from: mimalloc when its library can be
// loaded, the C runtime's otherwise.
//
// mimalloc is loaded privately (dlopen with RTLD_LOCAL) and called through
// its own entry points only. Linking it would put its malloc and operator
// new/delete ahead of the C++ runtime's in the lookup scope of every library
// loaded with the module, and other extensions (NumPy) would then free
// memory of one heap into the other.
#pragma once

#include <cstddef>
#include <limits>
#include <new>

namespace libzel {

// Built with LIBZEL_SYSTEM_HEAP, term storage and large blocks come from the
// C runtime's malloc, where a sanitizer sees every block: no mimalloc, no
// region given to it, no mapped or kept large blocks.
#ifdef LIBZEL_SYSTEM_HEAP
inline constexpr bool kSystemHeap = true;
#else
inline constexpr bool kSystemHeap = false;
#endif

namespace detail {

struct HeapFunctions {
    void *(*allocate)(std::size_t);
    void *(*allocate_zeroed)(std::size_t, std::size_t);
    void (*free)(void *);
    // Hands the heap a mapped region to serve blocks from; null when the
    // heap cannot take one.
    bool (*adopt_region)(void *start, std::size_t bytes, bool committed, bool large, bool zeroed, int numa_node);
};

const HeapFunctions &Heap() noexcept;

}  // namespace detail

// Throws std::bad_alloc when the heap is exhausted.
inline void *HeapAllocate(std::size_t bytes) {
    void *p = detail::Heap().allocate(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

inline void *HeapAllocateZeroed(std::size_t count, std::size_t size) {
    void *p = detail::Heap().allocate_zeroed(count, size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

inline void HeapFree(void *p) noexcept {
    if (p != nullptr) detail::Heap().free(p);
}

// Called ahead of making about `bytes` of term storage at once. The first
// time in a process that this reaches kHeapRoomBytes, the heap is given a
// region of that size (in whole 32 MiB steps, at most kHeapRoomMaxBytes)
// whose pages a helper thread faults in ahead of the writer: a fresh heap
// would otherwise fault a page at a time under the writer. Later calls do
// nothing, as the memory freed by then serves them; the region stays with
// the heap for the life of the process.
inline constexpr std::size_t kHeapRoomBytes = std::size_t{16} << 20;
inline constexpr std::size_t kHeapRoomMaxBytes = std::size_t{256} << 20;
void HeapMakeRoom(std::size_t bytes) noexcept;
// The bytes of the region given to the heap so far (0 or one region).
std::size_t HeapRoomBytes() noexcept;

// Standard allocator over that heap.
template <typename T>
struct HeapAllocator {
    using value_type = T;

    HeapAllocator() noexcept = default;
    template <typename U>
    HeapAllocator(const HeapAllocator<U> &) noexcept {}  // NOLINT(google-explicit-constructor)

    T *allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T *>(HeapAllocate(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t) noexcept { HeapFree(p); }

    template <typename U>
    bool operator==(const HeapAllocator<U> &) const noexcept {
        return true;
    }
};

// Large buffers (arrays of a million polynomials) taken from the system
// afresh each time cost a page fault per 4 KiB page, as much as filling them.
// Blocks of at least kLargeBlockBytes are mapped directly (a fresh large one
// faulted in by a helper thread ahead of its writer), and a freed block is
// kept for the next request of its size while the kept blocks stay under
// kLargeBlockCacheBytes. Smaller requests go to the heap above.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{1} << 20;
inline constexpr std::size_t kLargeBlockCacheBytes = std::size_t{256} << 20;

// Throws std::bad_alloc when no memory can be had; `bytes` may be 0.
void *LargeBlockAllocate(std::size_t bytes);
// `bytes` is the count given when the block was allocated.
void LargeBlockFree(void *p, std::size_t bytes) noexcept;
// The bytes of freed blocks being kept for reuse.
std::size_t LargeBlockCachedBytes() noexcept;

}  // namespace libzel
