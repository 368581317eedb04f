// Faulting fresh pages in on a helper thread, ahead of the thread that will
// write them.
#pragma once

#include <cstddef>

namespace libzel::detail {

// Blocks at least this large are worth a helper thread.
inline constexpr std::size_t kPrefaultBytes = std::size_t{16} << 20;

// Faults the pages of [block, block + bytes) in on a short-lived helper
// thread when `bytes` >= kPrefaultBytes; the contents are not touched, so the
// helper never races a writer. Does nothing where the kernel cannot be asked
// or no thread can be had: the writer then faults the pages in itself.
void PrefaultInBackground(void *block, std::size_t bytes) noexcept;

}  // namespace libzel::detail
