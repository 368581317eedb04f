#include "prefault.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <system_error>

#include "libzel/process/thread_start.hpp"

namespace libzel::detail {

// Faulting in fresh pages costs about as much as filling them; the kernel
// maps each page once, so a helper that does it ahead saves the writer the
// traps. (Transparent huge pages would need fewer faults, but clearing them
// made a first call four times slower on virtual machines.)
void PrefaultInBackground(void *block, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    if (bytes < kPrefaultBytes) return;
    try {
        StartThread([block, bytes] {
            // In steps, so that a block given back meanwhile ends the walk.
            constexpr std::size_t kStep = std::size_t{2} << 20;
            auto *first = static_cast<char *>(block);
            for (std::size_t done = 0; done < bytes; done += kStep) {
                if (madvise(first + done, std::min(kStep, bytes - done), MADV_POPULATE_WRITE) != 0) return;
            }
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had.
    }
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace libzel::detail
