// Process-wide settings: the thread limit, the random generator and the print
// options. Written only by the settings functions on the interpreter's thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace libzel {

// PCG32 (XSH-RR output, 64-bit state, 32-bit result).
class Pcg32 {
  public:
    using result_type = std::uint32_t;
    static constexpr std::uint64_t kMultiplier = 0x5851F42D4C957F2DULL;
    static constexpr std::uint64_t kIncrement = 0x14057B7EF767814FULL;

    explicit Pcg32(std::uint32_t seed) { Seed(seed); }

    void Seed(std::uint32_t seed) {
        increment_ = kIncrement;
        state_ = (std::uint64_t{seed} + increment_) * kMultiplier + increment_;
    }

    result_type operator()() {
        const std::uint64_t old = state_;
        state_ = old * kMultiplier + increment_;
        const auto xorshifted = static_cast<std::uint32_t>(((old >> 18) ^ old) >> 27);
        const auto rot = static_cast<std::uint32_t>(old >> 59);
        return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
    }

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xFFFFFFFFu; }

    std::uint64_t state() const { return state_; }
    std::uint64_t increment() const { return increment_; }

  private:
    std::uint64_t state_ = 0;
    std::uint64_t increment_ = kIncrement;
};

extern Pcg32 GlobalRandomEngine;

struct PrintOptions {
    bool full_print = false;
    std::uint32_t precision = 15;
    std::uint32_t poly_threshold = 1000;
    std::uint32_t poly_latex_threshold = 10;
    std::uint32_t array_threshold = 1000;
    std::uint32_t array_latex_threshold = 10;
    std::uint32_t constraintlist_threshold = 100;
    std::uint32_t constraintlist_latex_threshold = 10;
};

extern PrintOptions GlobalPrintOptions;

// 0, or a value above the hardware thread count, means the hardware count.
// Sets the global pool's own size to the new limit (ThreadPool::Resize: it
// waits for no task, and shrinks only once no parallel_solve runs).
void SetNumThreads(std::uint32_t num_threads);
void SetSeed(std::uint32_t seed);

// In the child of fork() the global pool has no workers (its loops run
// serially) until this starts its own size of workers again; a no-op elsewhere.
// Throws std::system_error when a thread cannot be started.
void RestartPoolAfterFork();

}  // namespace libzel
