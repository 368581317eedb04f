// The sum of every element of an array into one polynomial.
#include "libzel/poly/poly_sum.hpp"
#include "strided_walk.hpp"
#include "libzel/array/shape_ops.hpp"

namespace libzel {

Poly SumPolyArray(const PolyArray &array) {
    if (const Poly *data = detail::ContiguousData(array)) {
        const std::span<const Poly> elements(data, array.size());
        std::shared_ptr<VariableAllocator> allocator;
        // The first element that has an allocator supplies the one for the sum; if none has one,
        // SumPolys gets a null pointer.
        for (const Poly &p : elements) {
            if (p.allocator()) {
                allocator = p.allocator();
                break;
            }
        }
        return SumPolys(std::move(allocator), elements);
    }
    // Without a contiguous block no span of Poly can cover the elements, so their addresses are
    // gathered and summed through pointers.
    const std::vector<const Poly *> elements = detail::RowMajorElements(array);
    std::shared_ptr<VariableAllocator> allocator;
    for (const Poly *p : elements) {
        if (p->allocator()) {
            allocator = p->allocator();
            break;
        }
    }
    return SumPolys(std::move(allocator), std::span<const Poly *const>(elements));
}

}  // namespace libzel
