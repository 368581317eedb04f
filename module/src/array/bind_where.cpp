// The module function where: its argument forms and their conversion; the
// broadcast and the selection are the library's.
#include <nanobind/nanobind.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "array/polyarray_bindings.hpp"
#include "array/polyarray_docs.hpp"
#include "libzel/array/selection.hpp"
#include "operators/numpy_import.hpp"
#include "operators/operand.hpp"
#include "operators/sequence.hpp"

namespace nb = nanobind;

namespace vantrel {

// A NumPy condition: a Boolean array, or in the converting pass any array,
// whose non-zero elements count as true.
struct ConditionArray {
    nb::ndarray<nb::ro> array;
    bool boolean = false;
};

namespace detail {
namespace {

// The array's own cast to bool (NumPy's astype), or an invalid object when it
// has none or the cast fails.
nb::object CastToBool(nb::handle src) {
    nb::object cast = nb::steal(PyObject_CallMethod(src.ptr(), "astype", "s", "bool"));
    if (!cast.is_valid()) PyErr_Clear();
    return cast;
}

struct ConditionArrayKind {
    using Value = ConditionArray;
    static constexpr auto Name = nbd::const_name("ndarray[dtype=bool]");
    static std::optional<Value> Load(nb::handle src, std::uint32_t flags, nbd::cleanup_list *cleanup) {
        if (IsNotArray(src)) return std::nullopt;
        Value out;
        if (LoadNdArray(src, flags, cleanup, true, out.array)) {
            out.boolean = true;
            return out;
        }
        if (!(flags & (std::uint32_t)nbd::cast_flags::convert)) return std::nullopt;
        if (!LoadNdArray(src, flags, cleanup, false, out.array)) return std::nullopt;
        // Every dtype the array's library casts to bool counts, float16 and
        // complex numbers too; without such a cast, non-zero numbers are true.
        if (const nb::object cast = CastToBool(src);
            cast.is_valid() && LoadNdArray(cast, flags, cleanup, true, out.array))
            out.boolean = true;
        return out;
    }
};

using Condition = Operand<ConditionArrayKind, BoolListKind, TruthValue>;
using Choice = Operand<PolyArrayKind, PolyKind, ArrayNumber, NdArrayKind, ListKind>;

// The condition as Boolean bytes, with the storage that keeps them.
struct ConditionBytes {
    std::shared_ptr<const void> storage;
    std::optional<libzel::NumArray<libzel::Bool8>> view;
};

ConditionBytes ConvertCondition(const Condition &condition) {
    ConditionBytes out;
    if (const auto *array = std::get_if<ConditionArray>(&condition.value)) {
        if (array->boolean) {
            out.view.emplace(ImportNumbers(BoolNdArrayOperand{array->array}));
            return out;
        }
        // Non-zero is true, as NumPy casts to bool.
        const libzel::NumericArray<double> numbers =
            libzel::ConvertToDoubleArray(ImportNumbers(NdArrayOperand{array->array}));
        auto bytes = std::make_shared<std::vector<libzel::Bool8>>(numbers.size());
        for (std::size_t e = 0; e < numbers.size(); ++e) (*bytes)[e] = libzel::Bool8{numbers.data()[e] != 0.0};
        out.view.emplace(bytes->data(), numbers.shape(), libzel::RowMajorStrides(numbers.shape()));
        out.storage = std::move(bytes);
        return out;
    }
    if (const auto *list = std::get_if<BoolList>(&condition.value)) {
        ListNumbers<libzel::Bool8> bools = ListToBools(list->list);
        out.storage = std::move(bools.storage);
        out.view.emplace(std::move(bools.view));
        return out;
    }
    static const libzel::Bool8 kTrue{1}, kFalse{0};
    out.view.emplace(std::get<bool>(condition.value) ? &kTrue : &kFalse, std::vector<std::size_t>{},
                     std::vector<std::ptrdiff_t>{});
    return out;
}

libzel::WhereOperand ConvertChoice(const Choice &choice) {
    return std::visit(
        [](const auto &value) -> libzel::WhereOperand {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, const PolyArray *>) {
                return *value;  // a second handle on the same elements
            } else if constexpr (std::is_same_v<T, const libzel::Poly *>) {
                return libzel::CreatePolyArray(*value);
            } else if constexpr (std::is_same_v<T, double>) {
                libzel::Poly constant;
                constant += value;
                return libzel::CreatePolyArray(constant);
            } else if constexpr (std::is_same_v<T, NdArrayOperand>) {
                return ImportNumbers(value);
            } else {
                return ListToPolyArray(value.list);
            }
        },
        choice.value);
}

// Operands are converted y first, then x, then the condition.
PolyArray Where(const Condition &condition, const Choice &x, const Choice &y) {
    libzel::WhereOperand y_operand = ConvertChoice(y);
    libzel::WhereOperand x_operand = ConvertChoice(x);
    ConditionBytes c = ConvertCondition(condition);
    return libzel::Where(*c.view, x_operand, y_operand);
}

}  // namespace

void BindWhere(nb::module_ &m) {
    m.def("where", &Where, nb::arg("condition"), nb::arg("x"), nb::arg("y"),
          nb::sig("def where(condition: ndarray[dtype=bool] | list | bool, x: vantrel.PolyArray | vantrel.Poly | "
                  "float | int | ndarray | list, y: vantrel.PolyArray | vantrel.Poly | float | int | ndarray | "
                  "list) -> vantrel.PolyArray[Dim]"),
          doc(polyarray_docs.where));
}

}  // namespace detail
}  // namespace vantrel
