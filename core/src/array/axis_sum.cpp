// Sums along axes. The result elements are spread over the worker pool; each
// is built by one thread that adds its addends in row-major order of the
// reduced axes, so the outcome never depends on the thread count.
#include <algorithm>
#include <stdexcept>

#include "libzel/array/axis.hpp"
#include "libzel/process/thread_pool.hpp"
#include "libzel/array/shape_ops.hpp"

namespace libzel {
namespace {

// Below this many input elements a reduction stays on the calling thread.
constexpr std::size_t kMinAddendsPerChunk = 16384;
constexpr std::size_t kMaxChunks = 16;
// From this many addends a result element reserves its term table up front.
constexpr std::size_t kReserveFromAddends = 8;

struct AxisGroup {
    std::vector<std::size_t> extents;
    std::vector<std::ptrdiff_t> strides;
};

struct ReductionPlan {
    AxisGroup kept;
    AxisGroup reduced;
    std::size_t addends = 0;  // per result element
};

constexpr AxisRule kSumAxis{.show_shifted = true, .index_error = true};

std::size_t ChunkCount(std::size_t inputs, std::size_t outputs) {
    if (GlobalThreadPool.IsWorkerThread()) return 1;
    const std::size_t threads = UsableThreads(kMaxChunks);
    std::size_t chunks = (threads < 2 || inputs <= kMinAddendsPerChunk)
                             ? 1
                             : std::min(inputs / kMinAddendsPerChunk, threads);
    return std::min(chunks, outputs);
}

void SumRange(const ReductionPlan &plan, const Poly *input, Poly *output, std::size_t begin, std::size_t end) {
    const std::size_t nreduced = plan.reduced.extents.size();
    std::vector<std::size_t> counter(nreduced);
    for (std::size_t o = begin; o < end; ++o) {
        std::ptrdiff_t offset = 0;
        std::size_t rest = o;
        for (std::size_t k = plan.kept.extents.size(); k-- > 0;) {
            offset += static_cast<std::ptrdiff_t>(rest % plan.kept.extents[k]) * plan.kept.strides[k];
            rest /= plan.kept.extents[k];
        }
        Poly &target = output[o];
        if (plan.addends >= kReserveFromAddends) target.Expression().reserve(plan.addends);
        std::fill(counter.begin(), counter.end(), 0);
        for (std::size_t i = 0; i < plan.addends; ++i) {
            target += input[offset];
            // Odometer over the reduced axes, the last one fastest.
            for (std::size_t k = nreduced; k-- > 0;) {
                offset += plan.reduced.strides[k];
                if (++counter[k] < plan.reduced.extents[k]) break;
                counter[k] = 0;
                offset -= plan.reduced.strides[k] * static_cast<std::ptrdiff_t>(plan.reduced.extents[k]);
            }
        }
    }
}

PolyArray KeptShapeArray(const PolyArray &array, const std::vector<int> &sorted_axes) {
    std::vector<std::size_t> shape;
    for (std::size_t k = 0; k < array.dimension(); ++k) {
        if (!std::binary_search(sorted_axes.begin(), sorted_axes.end(), static_cast<int>(k)))
            shape.push_back(array.shape()[k]);
    }
    return CreatePolyArray(shape);
}

}  // namespace

namespace detail {

bool AxisSumStrided(const PolyArray &input, PolyArray &result, const std::vector<int> &axes) {
    ReductionPlan plan;
    for (std::size_t k = 0; k < input.dimension(); ++k) {
        AxisGroup &group =
            std::binary_search(axes.begin(), axes.end(), static_cast<int>(k)) ? plan.reduced : plan.kept;
        group.extents.push_back(input.shape()[k]);
        group.strides.push_back(input.strides()[k]);
    }
    const std::size_t inputs = input.size();
    const std::size_t outputs = result.size();
    plan.addends = inputs / std::max<std::size_t>(outputs, 1);

    const Poly *in = input.data();
    Poly *out = result.data();
    // The pool waits for every chunk before returning or throwing, so the
    // plan outlives them all.
    GlobalThreadPool.ParallelFor(std::size_t{0}, outputs, ChunkCount(inputs, outputs),
                                 [&plan, in, out](std::size_t begin, std::size_t end) {
                                     SumRange(plan, in, out, begin, end);
                                 });
    return true;
}

}  // namespace detail

PolyArray SumPolyArray(const PolyArray &array, int axis) {
    const std::size_t ndim = array.dimension();
    if (ndim == 0 && (axis == 0 || axis == -1)) return CopyPolyArray(array, false);
    const std::vector<int> axes{static_cast<int>(NormalizeAxis(axis, ndim, kSumAxis))};
    PolyArray result = KeptShapeArray(array, axes);
    if (array.size() != 0) detail::AxisSumStrided(array, result, axes);
    return result;
}

PolyArray SumPolyArray(const PolyArray &array, std::vector<int> &axes) {
    const std::size_t ndim = array.dimension();
    if (ndim == 0 && (axes.empty() || (axes.size() == 1 && (axes[0] == 0 || axes[0] == -1))))
        return CopyPolyArray(array, false);
    for (int &axis : axes) axis = static_cast<int>(NormalizeAxis(axis, ndim, kSumAxis));
    std::sort(axes.begin(), axes.end());
    if (std::adjacent_find(axes.begin(), axes.end()) != axes.end())
        throw std::invalid_argument("duplicate value in 'axis'");
    PolyArray result = KeptShapeArray(array, axes);
    if (array.size() != 0) detail::AxisSumStrided(array, result, axes);
    return result;
}

}  // namespace libzel
