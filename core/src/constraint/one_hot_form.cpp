// The one-hot reading of a constraint's left-hand side, kept in the
// constraint once computed.
#include <algorithm>
#include <memory>

#include "libzel/constraint/constraint.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel {
namespace {

// Accepts a sum of binary variables with coefficient 1, plus a constant: x0 + x1 - 1 gives the ids
// of x0 and x1 and constant -1. Anything else returns a default form on which valid was not set.
OneHotForm ComputeOneHotForm(const Poly &left) {
    OneHotForm form;
    const VariableAllocator *allocator = left.allocator().get();
    for (const auto &[key, c] : left) {
        if (key.size() >= 2) return OneHotForm{};
        if (key.size() == 0) {
            form.constant += c;
            continue;
        }
        const IndexType id = key[0];
        const bool binary = allocator != nullptr && allocator->record(id).type == VariableType::Binary;
        if (!binary || !(c <= 1.0 + kZeroTolerance && c + kZeroTolerance >= 1.0)) return OneHotForm{};
        form.ids.push_back(static_cast<std::uint32_t>(id));
    }
    // A bare constant has no variable to choose from.
    if (form.ids.empty()) return OneHotForm{};
    // Sorting makes the result independent of the order of the terms.
    std::sort(form.ids.begin(), form.ids.end());
    form.valid = true;
    return form;
}

}  // namespace

const OneHotForm &Constraint::GetOneHotForm() const {
    // The acquire load pairs with the publishing exchange, so a reader that sees the pointer also
    // sees the finished form.
    if (const OneHotForm *form = shared_->one_hot.load(std::memory_order_acquire)) return *form;
    auto made = std::make_unique<const OneHotForm>(ComputeOneHotForm(shared_->condition.left));
    // Two first readers both compute it; the first to publish wins.
    const OneHotForm *published = nullptr;
    // On success the shared condition takes over the pointer; on failure published receives the
    // winner's, and this thread's copy is freed.
    if (shared_->one_hot.compare_exchange_strong(published, made.get(), std::memory_order_acq_rel,
                                                 std::memory_order_acquire)) {
        return *made.release();
    }
    return *published;
}

}  // namespace libzel
