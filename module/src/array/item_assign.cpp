// a[index] = value. Every check runs before the first write. A PolyArray
// value that shares storage with the target is read into a temporary first,
// unless it addresses the very same elements in the same order (then the
// assignment changes nothing).
#include <xtensor/xbroadcast.hpp>
#include <xtensor/xnoalias.hpp>

#include <algorithm>

#include "item_assign.hpp"
#include "libzel/format.hpp"
#include "vantrel/array/sequence.hpp"
#include "vantrel/array/storage_range.hpp"
#include "vantrel/join.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Poly;
using SliceView = decltype(xt::strided_view(std::declval<PolyArray &>(), xt::xstrided_slice_vector{}));

[[noreturn]] void ThrowSequence() { throw nb::value_error("setting an array element with a sequence."); }

void SetNumber(Poly &element, double number) {
    Poly constant(element.allocator(), 0.0);
    constant += number;
    element = std::move(constant);
}

double OnlyNumber(const NdArrayOperand &array) {
    return std::visit([](const auto &numbers) { return libzel::NumberToDouble(*numbers.data()); },
                      libzel::detail::ConvertNdArray(array));
}

template <typename Shape>
std::span<const std::size_t> Extents(const Shape &shape) {
    return {reinterpret_cast<const std::size_t *>(shape.data()), shape.size()};
}

// Aligned at the last axes, each value extent 1 or equal; a value with
// more axes than the view never fits.
void CheckFits(const PolyArray &value, const SliceView &view) {
    const auto &v = value.shape();
    const auto &t = view.shape();
    bool fits = v.size() <= t.size();
    for (std::size_t k = 1; fits && k <= v.size(); ++k) {
        const auto extent = v[v.size() - k];
        fits = extent == 1 || extent == t[t.size() - k];
    }
    if (!fits)
        throw nb::value_error(libzel::Format("could not broadcast input array from shape ({}) into shape ({})",
                                             Join<std::size_t>{Extents(v), ", "}, Join<std::size_t>{Extents(t), ", "})
                                  .c_str());
}

bool SameElementsInOrder(const PolyArray &value, const SliceView &view, const Poly *view_data) {
    if (value.data() != view_data || value.dimension() != view.dimension()) return false;
    for (std::size_t k = 0; k < value.dimension(); ++k) {
        if (value.shape()[k] != view.shape()[k]) return false;
        if (view.shape()[k] > 1 && value.strides()[k] != view.strides()[k]) return false;
    }
    return true;
}

template <typename Source>
void Write(SliceView &view, const Source &source, bool through_temporary) {
    if (!through_temporary) {
        xt::noalias(view) = source;
        return;
    }
    PolyArray temporary = libzel::CreatePolyArray(std::vector<std::size_t>(view.shape().begin(), view.shape().end()));
    xt::noalias(temporary) = source;
    xt::noalias(view) = temporary;
}

void AssignArray(SliceView &view, const PolyArray &value) {
    CheckFits(value, view);
    const Poly *view_data = view.expression().data() + view.data_offset();
    const auto target = libzel::MemoryRangeOf(view_data, view.shape(), view.strides());
    const bool overlap = target.Intersects(libzel::MemoryRangeOf(value));
    if (overlap && SameElementsInOrder(value, view, view_data)) return;
    const bool same_shape = std::equal(value.shape().begin(), value.shape().end(), view.shape().begin(), view.shape().end());
    if (same_shape) {
        Write(view, value, overlap);
    } else {
        Write(view, xt::broadcast(value, view.shape()), overlap);
    }
}

void Fill(SliceView &view, const Poly &value) { std::fill(view.begin(), view.end(), value); }

void AssignElement(Poly &element, const ItemValue &value) {
    switch (value.index()) {
        case 0:
            element = std::get<Poly>(value);
            return;
        case 1:
            SetNumber(element, std::get<double>(value));
            return;
        case 2:
            SetNumber(element, std::get<int>(value));
            return;
        case 4: {
            const auto &array = std::get<NdArrayOperand>(value);
            if (array.size() != 1) ThrowSequence();
            SetNumber(element, OnlyNumber(array));
            return;
        }
        default:
            ThrowSequence();
    }
}

void AssignView(SliceView &view, const ItemValue &value) {
    switch (value.index()) {
        case 0:
            Fill(view, std::get<Poly>(value));
            return;
        case 1:
        case 2: {
            Poly constant;
            constant += value.index() == 1 ? std::get<double>(value) : std::get<int>(value);
            Fill(view, constant);
            return;
        }
        case 3:
            AssignArray(view, nb_range_to_xtarray<Poly, nb::list>(std::get<nb::list>(value)));
            return;
        case 4:
            AssignArray(view, libzel::CreatePolyArray(libzel::detail::ConvertNdArray(std::get<NdArrayOperand>(value))));
            return;
        default:
            AssignArray(view, std::get<PolyArray>(value));
    }
}

}  // namespace

void SetItem(PolyArray &self, const IndexArgument &index, const ItemValue &value) {
    ParsedIndex parsed = ParseIndex(self, index);
    if (parsed.index() != 2) {
        AssignElement(ElementAt(self, parsed), value);
        return;
    }
    auto view = xt::strided_view(self, std::get<xt::xstrided_slice_vector>(parsed));
    AssignView(view, value);
}

}  // namespace vantrel::detail
