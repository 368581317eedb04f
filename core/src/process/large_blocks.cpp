// Large blocks on huge pages, and the cache of freed ones.
#include <sys/mman.h>

#include <cstdint>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include "libzel/memory.hpp"

namespace libzel {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t MappedBytes(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// A mapping of `bytes` (a multiple of the huge page) that starts on a huge
// page boundary, so that the kernel can back all of it with huge pages.
void *MapAligned(std::size_t bytes) {
    void *raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    auto aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + bytes + kHugePage;
    if (end > aligned + bytes) munmap(reinterpret_cast<void *>(aligned + bytes), end - (aligned + bytes));
    void *block = reinterpret_cast<void *>(aligned);
    // Advice only: without transparent huge pages the block still works.
    madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

struct CachedBlock {
    void *address;
    std::size_t bytes;
};

// Freed blocks, oldest first. A block serves only a request of its own
// mapped size, which is the size it is given back with.
class BlockCache {
  public:
    void *Take(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        // The newest first: its pages are the likeliest still in cache.
        for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
            if (it->bytes == bytes) {
                void *address = it->address;
                total_ -= it->bytes;
                blocks_.erase(std::next(it).base());
                return address;
            }
        }
        return nullptr;
    }

    void Give(void *address, std::size_t bytes) noexcept {
        std::vector<CachedBlock> evicted;
        {
            std::lock_guard lock(mutex_);
            try {
                if (bytes <= kLargeBlockCacheBytes) {
                    blocks_.push_back({address, bytes});
                    total_ += bytes;
                    address = nullptr;
                }
                while (total_ > kLargeBlockCacheBytes) {
                    evicted.push_back(blocks_.front());
                    total_ -= blocks_.front().bytes;
                    blocks_.erase(blocks_.begin());
                }
            } catch (const std::bad_alloc &) {
                // The bookkeeping could not grow: the block goes back at once.
            }
        }
        if (address != nullptr) munmap(address, bytes);
        for (const CachedBlock &block : evicted) munmap(block.address, block.bytes);
    }

    std::size_t total() noexcept {
        std::lock_guard lock(mutex_);
        return total_;
    }

  private:
    std::mutex mutex_;
    std::vector<CachedBlock> blocks_;
    std::size_t total_ = 0;
};

// Never destroyed: arrays freed by static destructors after it would
// otherwise reach a dead cache.
BlockCache &Cache() {
    static auto *cache = new BlockCache;
    return *cache;
}

}  // namespace

void *LargeBlockAllocate(std::size_t bytes) {
    if (bytes < kLargeBlockBytes) return HeapAllocate(bytes);
    if (bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
    const std::size_t mapped = MappedBytes(bytes);
    if (void *block = Cache().Take(mapped)) return block;
    return MapAligned(mapped);
}

void LargeBlockFree(void *p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes < kLargeBlockBytes) {
        HeapFree(p);
        return;
    }
    Cache().Give(p, MappedBytes(bytes));
}

std::size_t LargeBlockCachedBytes() noexcept { return Cache().total(); }

}  // namespace libzel
