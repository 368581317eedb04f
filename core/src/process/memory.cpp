#include "libzel/memory.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace libzel::detail {
namespace {

HeapFunctions LoadHeap() noexcept {
    // Debian 12 ships mimalloc 2, Debian 13 mimalloc 3; the unversioned name
    // needs the development package.
    for (const char *name : {"libmimalloc.so.2", "libmimalloc.so.3", "libmimalloc.so"}) {
        void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) continue;
        auto allocate = reinterpret_cast<void *(*)(std::size_t)>(dlsym(library, "mi_malloc"));
        auto allocate_zeroed = reinterpret_cast<void *(*)(std::size_t, std::size_t)>(dlsym(library, "mi_calloc"));
        auto free = reinterpret_cast<void (*)(void *)>(dlsym(library, "mi_free"));
        // Kept loaded for the life of the process: its blocks may outlive any owner.
        if (allocate && allocate_zeroed && free) return {allocate, allocate_zeroed, free};
        dlclose(library);
    }
    return {&std::malloc, &std::calloc, &std::free};
}

}  // namespace

const HeapFunctions &Heap() noexcept {
    static const HeapFunctions heap = LoadHeap();
    return heap;
}

}  // namespace libzel::detail
