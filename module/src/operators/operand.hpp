// The Python operands of the operators of Poly and PolyArray.
//
// An Operand<Kinds...> takes the first of its kinds that loads the object;
// its value is the variant of the kinds' values and its name in signatures
// the kinds' names joined by " | ". The kinds:
//  1. PolyKind: a Poly instance (of the class or a subclass), borrowed in
//     place, never converted; so a Variable is never a polynomial operand.
//  2. PolyNumber: Poly's number: a float, an int (True and False included)
//     or a NumPy scalar; in nanobind's converting pass also any object with
//     __float__ or __index__. Strings are never numbers.
//  3. ArrayNumber: PolyArray's scalar number. The first pass takes only an
//     exact float or an exact int of 32 bits; the converting pass also what
//     float() reads through __float__ or __index__ (True, big ints, NumPy
//     scalars) and last any object whose __index__ fits 32 bits.
//  4. TruthValue: the objects True and False only.
//  5. ListKind: a list (or subclass) of polynomials and numbers;
//     NumberListKind: of numbers only (divisors); BoolListKind: of True and
//     False only. The list is converted after the overload is chosen.
//  6. NdArrayKind: whatever nanobind imports as an n-dimensional array, of
//     any element type, and the NumPy arrays it cannot describe (see
//     LoadNdArray), so every road takes and refuses the same arrays;
//     BoolNdArrayKind: Boolean arrays only, never converted from another
//     element type; MaskNdArrayKind (PolyArray's masks): Boolean arrays,
//     and in the converting pass also an array of another element type that
//     nanobind converts to bool (NumPy's astype: non-zero is True). Arrays
//     are imported read-only, arrays in another byte
//     order are first converted to this machine's, and NumPy scalars are
//     numbers, never arrays.
//  7. PolyArrayKind: a PolyArray instance, borrowed in place.
//
// Poly's numbers (PolyNumber) are never PolyArrays, even one-element ones
// that convert to a float: an array operand goes on to the array's own
// reflected method and gives an array, as NumPy does.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "libzel/array/poly_array.hpp"
#include "libzel/poly/poly.hpp"

namespace vantrel {

// A NumPy (or other DLPack) array operand, imported read-only: operands are
// never written, and read-only arrays (np.broadcast_to, flags.writeable =
// False) must convert.
struct NdArrayOperand {
    nanobind::ndarray<nanobind::ro> array;
};

// A Boolean array operand.
struct BoolNdArrayOperand {
    nanobind::ndarray<nanobind::ro> array;
};

// A list operand: its leaves are polynomials and numbers, numbers only, or
// True and False only.
struct PolyList {
    nanobind::list list;
};
struct NumberList {
    nanobind::list list;
};
struct BoolList {
    nanobind::list list;
};

namespace detail {

// The loaders below may run Python code (__float__, __index__, NumPy's
// conversions), which may let go of the interpreter lock. They throw nothing.

// Reads `o` by PolyNumber's rules; leaves no Python error set.
bool LoadNumber(PyObject *o, bool convert, double &out);
// As LoadNumber, and a one-element array of a constant is its number too: no
// array quotient exists, so the result's type cannot hang on its value.
bool LoadDivisorNumber(PyObject *o, bool convert, double &out);
// Reads `o` by ArrayNumber's rules; leaves no Python error set.
bool LoadArrayNumber(PyObject *o, bool convert, double &out);

// An instance of numpy.generic, once NumPy has been imported by someone; never imports it.
bool IsNumpyScalar(PyObject *o);

// Imports `src` as an array (`bool_only`: of bool elements, without
// conversions), converting another byte order to this machine's. A NumPy
// array with byte strides that are no multiple of its element size (a
// structured array's field) is read, in the converting pass, as its
// contiguous copy; one of a floating or complex type without a DLPack code
// (long double) is described by its width, so that the typed import refuses
// it. Never leaves a Python error set.
bool LoadNdArray(nanobind::handle src, std::uint32_t flags, nanobind::detail::cleanup_list *cleanup, bool bool_only,
                 nanobind::ndarray<nanobind::ro> &out);

// Imports `src` as a Boolean array converted from another element type by
// nanobind (the converted copy lives in `cleanup`). Never leaves a Python
// error set.
bool LoadConvertedBoolNdArray(nanobind::handle src, std::uint32_t flags, nanobind::detail::cleanup_list *cleanup,
                              nanobind::ndarray<nanobind::ro> &out);

// A NumPy array in the other byte order as a copy in this machine's; an
// invalid object for anything else. Never leaves a Python error set.
nanobind::object InNativeByteOrder(nanobind::handle src);

namespace nbd = nanobind::detail;

// An instance of a bound class, taken as it is (no implicit conversion).
template <typename T>
struct BoundKind {
    using Value = const T *;
    static constexpr auto Name = nbd::make_caster<T>::Name;
    static std::optional<Value> Load(nanobind::handle src, std::uint32_t flags, nbd::cleanup_list *cleanup) noexcept {
        nbd::make_caster<T> caster;
        if (!caster.from_python(src, flags & ~(std::uint32_t)nbd::cast_flags::convert, cleanup)) return std::nullopt;
        return caster.operator T *();
    }
};
using PolyKind = BoundKind<libzel::Poly>;

template <bool (*Read)(PyObject *, bool, double &), typename Names>
struct NumberKind {
    using Value = double;
    static constexpr auto Name = Names::Name;
    static std::optional<Value> Load(nanobind::handle src, std::uint32_t flags, nbd::cleanup_list *) {
        double out = 0.0;
        if (!Read(src.ptr(), flags & (std::uint32_t)nbd::cast_flags::convert, out)) return std::nullopt;
        return out;
    }
};
struct FloatName {
    static constexpr auto Name = nbd::const_name("float");
};
struct FloatIntName {
    static constexpr auto Name = nbd::const_name("float | int");
};
using PolyNumber = NumberKind<&LoadNumber, FloatName>;
using PolyDivisorNumber = NumberKind<&LoadDivisorNumber, FloatName>;
using ArrayNumber = NumberKind<&LoadArrayNumber, FloatIntName>;

struct TruthValue {
    using Value = bool;
    static constexpr auto Name = nbd::const_name("bool");
    static std::optional<Value> Load(nanobind::handle src, std::uint32_t, nbd::cleanup_list *) noexcept {
        if (src.ptr() != Py_True && src.ptr() != Py_False) return std::nullopt;
        return src.ptr() == Py_True;
    }
};

using PolyArrayKind = BoundKind<libzel::PolyArray>;

template <typename List>
struct ListOf {
    using Value = List;
    static constexpr auto Name = nbd::const_name("list");
    static std::optional<Value> Load(nanobind::handle src, std::uint32_t, nbd::cleanup_list *) noexcept {
        if (!PyList_Check(src.ptr())) return std::nullopt;
        return List{nanobind::borrow<nanobind::list>(src)};
    }
};
using ListKind = ListOf<PolyList>;
using NumberListKind = ListOf<NumberList>;
using BoolListKind = ListOf<BoolList>;

// Whether `src` is no NumPy array and exports only a read-only buffer
// (bytes, a memoryview of them). Leaves no Python error set.
bool IsReadOnlyForeignBuffer(nanobind::handle src);

// None and NumPy scalars are never array operands.
inline bool IsNotArray(nanobind::handle src) { return src.is_none() || IsNumpyScalar(src.ptr()); }

template <typename Array, bool BoolOnly, typename Names, bool ConvertToBool = false>
struct ArrayKind {
    using Value = Array;
    static constexpr auto Name = Names::Name;
    static std::optional<Value> Load(nanobind::handle src, std::uint32_t flags, nbd::cleanup_list *cleanup) {
        Value out;
        // An operator's array operand must be writable; NumPy's read-only
        // arrays (np.broadcast_to) are still taken.
        if (IsNotArray(src) || IsReadOnlyForeignBuffer(src)) return std::nullopt;
        if (LoadNdArray(src, flags, cleanup, BoolOnly, out.array)) return out;
        if constexpr (ConvertToBool) {
            const bool convert = flags & (std::uint32_t)nbd::cast_flags::convert;
            if (convert && LoadConvertedBoolNdArray(src, flags, cleanup, out.array)) return out;
        }
        return std::nullopt;
    }
};
struct NdArrayName {
    static constexpr auto Name = nbd::const_name("ndarray");
};
struct BoolNdArrayName {
    static constexpr auto Name = nbd::const_name("ndarray[dtype=bool]");
};
using NdArrayKind = ArrayKind<NdArrayOperand, false, NdArrayName>;
using BoolNdArrayKind = ArrayKind<BoolNdArrayOperand, true, BoolNdArrayName>;
using MaskNdArrayKind = ArrayKind<BoolNdArrayOperand, true, BoolNdArrayName, true>;

template <typename First, typename... Rest>
constexpr auto JoinNames() {
    if constexpr (sizeof...(Rest) == 0) {
        return First::Name;
    } else {
        return First::Name + nbd::const_name(" | ") + JoinNames<Rest...>();
    }
}

}  // namespace detail

template <typename... Kinds>
struct Operand {
    std::variant<typename Kinds::Value...> value;
};

// Poly's operands.
using PolyOrNumber = Operand<detail::PolyKind, detail::PolyNumber>;
using PolyOrBool = Operand<detail::PolyKind, detail::TruthValue>;
using Number = Operand<detail::PolyNumber>;
using PolyDivisor = Operand<detail::PolyDivisorNumber>;
// PolyArray's operands.
using ScalarOperand = Operand<detail::PolyKind, detail::ArrayNumber>;
using ListOrNdArray = Operand<detail::ListKind, detail::NdArrayKind>;
using ArrayNumberOperand = Operand<detail::ArrayNumber>;
using NumberListOrNdArray = Operand<detail::NumberListKind, detail::NdArrayKind>;
using Divisor = Operand<detail::ArrayNumber, detail::NumberListKind, detail::NdArrayKind>;
using BoolListOrNdArray = Operand<detail::BoolListKind, detail::MaskNdArrayKind>;
using ComparisonOperand =
    Operand<detail::PolyArrayKind, detail::PolyKind, detail::ArrayNumber, detail::ListKind, detail::NdArrayKind>;
// NumPy arrays alone.
using AnyNdArray = Operand<detail::NdArrayKind>;
using BoolNdArray = Operand<detail::BoolNdArrayKind>;

// The polynomial of an operand that holds one, else null.
template <typename... Kinds>
const libzel::Poly *PolyOf(const Operand<Kinds...> &x) noexcept {
    const auto *p = std::get_if<const libzel::Poly *>(&x.value);
    return p ? *p : nullptr;
}

// The non-polynomial value of an operand with at most one other kind.
template <typename T, typename... Kinds>
const T &OperandValue(const Operand<Kinds...> &x) {
    return std::get<T>(x.value);
}

}  // namespace vantrel

namespace nanobind::detail {

// An array where a function takes one (constructors, item values).
template <>
struct type_caster<vantrel::NdArrayOperand> {
    NB_TYPE_CASTER(vantrel::NdArrayOperand, const_name("ndarray"))

    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) {
        return vantrel::detail::LoadNdArray(src, flags, cleanup, false, value.array);
    }
};

template <typename... Kinds>
struct type_caster<vantrel::Operand<Kinds...>> {
    NB_TYPE_CASTER(vantrel::Operand<Kinds...>, vantrel::detail::JoinNames<Kinds...>())

    // Not noexcept: a kind's loader may run Python code.
    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) {
        return (TryKind<Kinds>(src, flags, cleanup) || ...);
    }

  private:
    template <typename Kind>
    bool TryKind(handle src, uint32_t flags, cleanup_list *cleanup) {
        auto loaded = Kind::Load(src, flags, cleanup);
        if (!loaded) return false;
        value.value = std::move(*loaded);
        return true;
    }
};

}  // namespace nanobind::detail
