/*
 * Turns a Python shape argument into a list of ints whose product is the array's element count.
 * CompleteShape accepts a lone int or a tuple, which ConvertIntTuple converts, then derives the
 * one negative entry if there is one, and raises through ThrowCannotReshape when the counts cannot
 * agree.
 */
#include "array/shape_argument.hpp"

#include <cstdint>

#include "array/join.hpp"
#include "libzel/format.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

[[noreturn]] void ThrowCannotReshape(std::size_t size, const std::vector<int> &entries) {
    throw nb::value_error(
        libzel::Format("cannot reshape array of size {} into shape ({})", size, Join<int>{entries, ", "}).c_str());
}

}  // namespace

std::optional<std::vector<int>> ConvertIntTuple(const nb::tuple &items) {
    std::vector<int> out;
    out.reserve(items.size());
    for (nb::handle item : items) {
        std::int32_t value = 0;
        if (!nb::try_cast<std::int32_t>(item, value, true)) return std::nullopt;
        out.push_back(value);
    }
    return out;
}

std::vector<int> CompleteShape(const PolyArray &array, const ShapeArgument &shape) {
    std::vector<int> entries;
    if (const int *single = std::get_if<int>(&shape)) {
        entries.push_back(*single);
    } else {
        std::optional<std::vector<int>> converted = ConvertIntTuple(std::get<nb::tuple>(shape));
        if (!converted) throw nb::type_error("shape must be int or tuple of ints");
        entries = std::move(*converted);
    }
    const std::size_t n = array.size();

    std::size_t unknown = entries.size();
    std::size_t negatives = 0;
    std::vector<std::size_t> known(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (entries[k] < 0) {
            ++negatives;
            if (unknown == entries.size()) unknown = k;
            // A 1 keeps the placeholder from changing the product of the known entries.
            known[k] = 1;
        } else {
            known[k] = static_cast<std::size_t>(entries[k]);
        }
    }
    if (negatives > 1) throw nb::value_error("can only specify one unknown dimension");
    const std::size_t product = libzel::CheckedElementCount(std::span<const std::size_t>(known));
    if (negatives == 1) {
        // With 12 elements, (3, -1) has product 3 and becomes (3, 4), while (5, -1) raises. The
        // zero test must come first because the next two divide by product, and the quotient has
        // to fit an int.
        if (product == 0 || n % product != 0 || n / product > 2147483647U) ThrowCannotReshape(n, entries);
        entries[unknown] = static_cast<int>(n / product);
    } else if (product != n) {
        ThrowCannotReshape(n, entries);
    }
    return entries;
}

}  // namespace vantrel::detail
