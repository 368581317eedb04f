// Views from basic indexes and assignment through them: geometry only, then
// one row-major walk.
#include "libzel/array/view.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "libzel/array/storage_range.hpp"
#include "libzel/format.hpp"

namespace libzel {
namespace {

// `value` read as an array of `shape`: leading axes added, axes of extent 1
// stepping in place.
PolyArray BroadcastTo(const PolyArray &value, const std::vector<std::size_t> &shape) {
    std::vector<std::ptrdiff_t> strides(shape.size(), 0);
    // CheckFits has run before, so value has no more axes than shape and the subtraction cannot
    // wrap. The added leading strides stay 0, which repeats the value along them: shape (3) read
    // as (2, 3) visits the same three elements twice.
    const std::size_t added = shape.size() - value.dimension();
    std::copy(value.strides().begin(), value.strides().end(), strides.begin() + static_cast<std::ptrdiff_t>(added));
    return ShareElements(value, value.data(), shape, std::move(strides));
}

void CheckFits(const PolyArray &value, const PolyArray &view) {
    const auto &v = value.shape();
    const auto &t = view.shape();
    bool fits = v.size() <= t.size();
    // Extents are matched from the last axis backwards: (3) and (2, 1) fit into (2, 3), (2) does
    // not. Only the value stretches, never the view.
    for (std::size_t k = 1; fits && k <= v.size(); ++k) {
        const auto extent = v[v.size() - k];
        fits = extent == 1 || extent == t[t.size() - k];
    }
    if (!fits)
        throw std::invalid_argument(Format("could not broadcast input array from shape ({}) into shape ({})",
                                           fmt::join(v, ", "), fmt::join(t, ", ")));
}

bool SameElementsInOrder(const PolyArray &value, const PolyArray &view) {
    if (value.data() != view.data() || value.dimension() != view.dimension()) return false;
    for (std::size_t k = 0; k < value.dimension(); ++k) {
        if (value.shape()[k] != view.shape()[k]) return false;
        // An axis with at most one element is never stepped along, so a different stride there is
        // ignored.
        if (view.shape()[k] > 1 && value.strides()[k] != view.strides()[k]) return false;
    }
    return true;
}

}  // namespace

// Items consume the array's axes from the left, NewAxis consuming none, and axes left over are
// kept whole. On shape (3, 4) with strides (4, 1), position 1 then a range of start 3, step -2,
// count 2 gives offset 7, shape (2) and stride -2: the elements at 7 and 5.
PolyArray CreateView(const PolyArray &array, std::span<const IndexItem> items) {
    std::vector<std::size_t> shape;
    std::vector<std::ptrdiff_t> strides;
    std::ptrdiff_t offset = 0;
    std::size_t axis = 0;
    for (const IndexItem &item : items) {
        switch (item.kind) {
            case IndexItem::Kind::NewAxis:
                shape.push_back(1);
                strides.push_back(0);
                break;
            case IndexItem::Kind::Position:
                offset += item.start * array.strides()[axis++];
                break;
            case IndexItem::Kind::Range:
                // An empty range selects no element, so its start must not move the data pointer.
                if (item.count != 0) offset += item.start * array.strides()[axis];
                shape.push_back(item.count);
                strides.push_back(array.strides()[axis++] * item.step);
                break;
        }
    }
    for (; axis < array.dimension(); ++axis) {
        shape.push_back(array.shape()[axis]);
        strides.push_back(array.strides()[axis]);
    }
    return ShareElements(array, array.data() + offset, std::move(shape), std::move(strides));
}

void AssignArray(PolyArray &view, const PolyArray &value) {
    CheckFits(value, view);
    const bool overlap = MemoryRangeOf(view).Intersects(MemoryRangeOf(value));
    if (overlap && SameElementsInOrder(value, view)) return;
    PolyArray source = BroadcastTo(value, view.shape());
    // Writing through the view could change elements of the value not yet read, so an overlapping
    // source is copied in full first.
    if (overlap) source = CopyPolyArray(source, false);
    auto in = source.cbegin();
    for (Poly &element : view) element = *in++;
}

}  // namespace libzel
