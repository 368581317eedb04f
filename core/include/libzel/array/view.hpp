// Views from basic indexes, and assignment through a view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "libzel/array/poly_array.hpp"

namespace libzel {

// One item of a basic index, already checked against the array's shape: a
// position (the axis goes away), a range of positions (start, count, step;
// the axis stays), or a new axis of extent 1 (consumes no axis).
struct IndexItem {
    enum class Kind : std::uint8_t { Position, Range, NewAxis };
    Kind kind = Kind::Range;
    std::ptrdiff_t start = 0;
    std::size_t count = 0;
    std::ptrdiff_t step = 1;
};
using ViewIndex = std::vector<IndexItem>;

// The view the items select; they take the array's axes in order and the
// axes left over are kept whole. It shares the array's ownership.
PolyArray CreateView(const PolyArray &array, std::span<const IndexItem> items);

// NumPy's view[...] = value: the value broadcast to the view's shape (its
// axes aligned at the end, each of extent 1 or equal; std::invalid_argument
// "could not broadcast input array from shape (...) into shape (...)"
// otherwise). A value that shares elements with the view is read into a
// temporary first, unless it addresses the very same elements in the same
// order (then nothing changes). The check runs before the first write.
void AssignArray(PolyArray &view, const PolyArray &value);

}  // namespace libzel
