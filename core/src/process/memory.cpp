#include "libzel/memory.hpp"

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "prefault.hpp"

namespace libzel {
namespace detail {
namespace {

HeapFunctions LoadHeap() noexcept {
    if constexpr (kSystemHeap) return {&std::malloc, &std::calloc, &std::free, nullptr};
    // Debian 12 ships mimalloc 2, Debian 13 mimalloc 3; the unversioned name
    // needs the development package.
    for (const char *name : {"libmimalloc.so.2", "libmimalloc.so.3", "libmimalloc.so"}) {
        void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) continue;
        auto allocate = reinterpret_cast<void *(*)(std::size_t)>(dlsym(library, "mi_malloc"));
        auto allocate_zeroed = reinterpret_cast<void *(*)(std::size_t, std::size_t)>(dlsym(library, "mi_calloc"));
        auto free = reinterpret_cast<void (*)(void *)>(dlsym(library, "mi_free"));
        auto adopt_region = reinterpret_cast<bool (*)(void *, std::size_t, bool, bool, bool, int)>(
            dlsym(library, "mi_manage_os_memory"));
        // Kept loaded for the life of the process: its blocks may outlive any owner.
        if (allocate && allocate_zeroed && free) return {allocate, allocate_zeroed, free, adopt_region};
        dlclose(library);
    }
    return {&std::malloc, &std::calloc, &std::free, nullptr};
}

// mimalloc carves a region into segments aligned to this.
constexpr std::size_t kRegionAlign = std::size_t{32} << 20;

std::atomic<bool> room_asked{false};
std::atomic<std::size_t> room_bytes{0};

// A zeroed region of `bytes` (a multiple of kRegionAlign) at an address
// aligned to kRegionAlign, or null.
void *MapAlignedRegion(std::size_t bytes) noexcept {
    void *mapped = mmap(nullptr, bytes + kRegionAlign, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = (address + kRegionAlign - 1) / kRegionAlign * kRegionAlign;
    if (start > address) munmap(mapped, start - address);
    const std::size_t tail = address + kRegionAlign - start;
    if (tail > 0) munmap(reinterpret_cast<void *>(start + bytes), tail);
    return reinterpret_cast<void *>(start);
}

}  // namespace

const HeapFunctions &Heap() noexcept {
    static const HeapFunctions heap = LoadHeap();
    return heap;
}

}  // namespace detail

void HeapMakeRoom(std::size_t bytes) noexcept {
    const auto &heap = detail::Heap();
    if (bytes < kHeapRoomBytes || heap.adopt_region == nullptr) return;
    if (detail::room_asked.exchange(true)) return;
    const std::size_t align = detail::kRegionAlign;
    const std::size_t size = std::min((bytes + align - 1) / align * align, kHeapRoomMaxBytes);
    void *region = detail::MapAlignedRegion(size);
    if (region == nullptr) return;
    if (!heap.adopt_region(region, size, true, false, true, -1)) {
        munmap(region, size);
        return;
    }
    detail::room_bytes.store(size);
    detail::PrefaultInBackground(region, size);
}

std::size_t HeapRoomBytes() noexcept { return detail::room_bytes.load(); }

}  // namespace libzel
