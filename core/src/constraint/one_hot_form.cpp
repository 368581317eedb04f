// The one-hot reading of a constraint's left-hand side, kept in the
// constraint once computed.
#include <algorithm>

#include "libzel/constraint/constraint.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel {
namespace {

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
    if (form.ids.empty()) return OneHotForm{};
    std::sort(form.ids.begin(), form.ids.end());
    form.valid = true;
    return form;
}

}  // namespace

const OneHotForm &Constraint::GetOneHotForm() const {
    std::call_once(shared_->one_hot_once, [&] { shared_->one_hot = ComputeOneHotForm(shared_->condition.left); });
    return shared_->one_hot;
}

}  // namespace libzel
