// The walk of nested sequences. A list and a tuple are read by position
// (never past their current end, since converting an item may change them);
// anything else iterable through Python iteration.
#include <Python.h>

#include <boost/container/vector.hpp>
#include <nanobind/ndarray.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "libzel/format.hpp"
#include "operators/sequence.hpp"

namespace nb = nanobind;

fmt::format_context::iterator fmt::formatter<nb::handle>::format(nb::handle h, fmt::format_context &ctx) const {
    nb::str text = nb::steal<nb::str>(form == libzel::detail::PrintFormat::Repr ? PyObject_Repr(h.ptr()) : PyObject_Str(h.ptr()));
    if (!text.is_valid()) throw nb::python_error();
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) throw nb::python_error();
    return fmt::format_to(ctx.out(), "{}", std::string_view(data, static_cast<std::size_t>(size)));
}

namespace vantrel {
namespace {

constexpr std::size_t kMaxDepth = 64;

// Not noexcept: __float__ and __index__ run Python code.
bool ReadNumber(PyObject *o, double &out) {
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    double v = PyFloat_AsDouble(o);
    if (v != -1.0 || !PyErr_Occurred()) {
        out = v;
        return true;
    }
    PyErr_Clear();
    // An __index__ that does not reach __float__; must fit 64 bits.
    if (PyLong_Check(o) || PyIndex_Check(o)) {
        long long i = PyLong_AsLongLong(o);
        if (!(i == -1 && PyErr_Occurred())) {
            out = static_cast<double>(i);
            return true;
        }
        PyErr_Clear();
    }
    return false;
}

const char *ElementName(const libzel::Poly *) { return "Poly"; }
const char *ElementName(const double *) { return "double"; }
const char *ElementName(const libzel::Bool8 *) { return "bool"; }

// Arrays of one or more dimensions are sequences; 0-d ones are elements.
bool IsArrayLike(nb::handle item, PyTypeObject *polyarray_type) {
    if (polyarray_type && PyObject_TypeCheck(item.ptr(), polyarray_type))
        return nb::cast<const PolyArray &>(item).dimension() > 0;
    if (PyList_Check(item.ptr()) || PyTuple_Check(item.ptr()) || !nb::ndarray_check(item)) return false;
    PyObject *ndim = PyObject_GetAttrString(item.ptr(), "ndim");
    if (!ndim) {
        PyErr_Clear();
        return false;
    }
    long n = PyLong_Check(ndim) ? PyLong_AsLong(ndim) : 0;
    Py_DECREF(ndim);
    if (n == -1 && PyErr_Occurred()) PyErr_Clear();
    return n > 0;
}

// One item as an element, empty when it is none; never leaves a Python error
// set. A polynomial: a Poly instance (copied) or a number. A number: what
// float() reads, a constant Poly included. A truth value: True or False
// themselves, never a number.
std::optional<libzel::Poly> CastElement(nb::handle item, const libzel::Poly *) {
    libzel::Poly *poly = nullptr;
    if (nb::try_cast<libzel::Poly *>(item, poly, false) && poly) return *poly;
    double x = 0.0;
    if (!ReadNumber(item.ptr(), x)) return std::nullopt;
    libzel::Poly constant;
    constant += x;
    return constant;
}

std::optional<double> CastElement(nb::handle item, const double *) {
    double x = 0.0;
    if (!ReadNumber(item.ptr(), x)) return std::nullopt;
    return x;
}

std::optional<libzel::Bool8> CastElement(nb::handle item, const libzel::Bool8 *) {
    if (item.ptr() == Py_True) return libzel::Bool8{1};
    if (item.ptr() == Py_False) return libzel::Bool8{0};
    return std::nullopt;
}

template <typename T>
class Collector {
  public:
    explicit Collector(boost::container::vector<T> &elements) : elements_(elements) {
        nb::handle type = nb::type<PolyArray>();
        polyarray_type_ = type.is_valid() ? reinterpret_cast<PyTypeObject *>(type.ptr()) : nullptr;
        nb::handle poly = nb::type<libzel::Poly>();
        poly_type_ = poly.is_valid() ? reinterpret_cast<PyTypeObject *>(poly.ptr()) : nullptr;
    }

    void Walk(nb::handle container, std::size_t depth) {
        if (depth >= kMaxDepth)
            throw std::invalid_argument(libzel::Format(
                "maximum supported dimension for an array is {}, but the given sequence nests deeper", kMaxDepth));
        if (shape_.size() < depth + 1) {
            shape_.resize(depth + 1, 0);
            kinds_.resize(depth + 1, Kind::unknown);
            seen_.resize(depth + 1, false);
        }
        open_lengths_.resize(depth + 1);
        open_lengths_[depth] = PyList_Check(container.ptr())    ? PyList_GET_SIZE(container.ptr())
                               : PyTuple_Check(container.ptr()) ? PyTuple_GET_SIZE(container.ptr())
                                                                : -1;
        std::size_t count = 0;
        if (PyList_Check(container.ptr())) {
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(container.ptr()); ++i) {
                const nb::object item = nb::borrow(PyList_GET_ITEM(container.ptr(), i));
                Visit(item, depth);
                ++count;
            }
        } else if (PyTuple_Check(container.ptr())) {
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(container.ptr()); ++i) {
                Visit(nb::handle(PyTuple_GET_ITEM(container.ptr(), i)), depth);
                ++count;
            }
        } else {
            const nb::object it = nb::steal(PyObject_GetIter(container.ptr()));
            if (!it.is_valid()) throw nb::python_error();
            while (true) {
                const nb::object item = nb::steal(PyIter_Next(it.ptr()));
                if (!item.is_valid()) {
                    if (PyErr_Occurred()) throw nb::python_error();
                    break;
                }
                Visit(item, depth);
                ++count;
            }
        }
        if (!seen_[depth]) {
            seen_[depth] = true;
            shape_[depth] = count;
        } else if (shape_[depth] != count) {
            ThrowInhomogeneous();
        }
    }

    std::vector<std::size_t> &shape() { return shape_; }

    [[noreturn]] static void ThrowInhomogeneous() {
        throw std::invalid_argument("The requested array has an inhomogeneous shape");
    }

  private:
    enum class Kind : std::uint8_t { unknown, element, sequence };
    // Numbers are elements (of polynomials or of doubles); a list of truth
    // values takes True and False only.
    static constexpr bool kNumbers = !std::is_same_v<T, libzel::Bool8>;

    void Mark(std::size_t depth, Kind kind) {
        if (kinds_[depth] == Kind::unknown) {
            kinds_[depth] = kind;
            if (kind == Kind::element) Reserve(depth);
        } else if (kinds_[depth] != kind) {
            ThrowInhomogeneous();
        }
    }

    void Visit(nb::handle item, std::size_t depth) {
        PyObject *o = item.ptr();
        // Exact builtins skip the general checks, which they would all fail
        // up to the number (or sequence) reading below.
        if constexpr (kNumbers) {
            if (PyFloat_CheckExact(o)) {
                AddNumber(PyFloat_AS_DOUBLE(o), depth);
                return;
            }
            if (PyLong_CheckExact(o)) {
                const double v = PyLong_AsDouble(o);
                if (!(v == -1.0 && PyErr_Occurred())) {
                    AddNumber(v, depth);
                    return;
                }
                PyErr_Clear();  // too large for a double: the general path decides
            }
        } else if (o == Py_True || o == Py_False) {
            Mark(depth, Kind::element);
            elements_.push_back(libzel::Bool8{o == Py_True});
            return;
        }
        if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
            Mark(depth, Kind::sequence);
            Walk(item, depth + 1);
            return;
        }
        // A Poly is never array-like; skip the costly check for its exact type.
        if (Py_TYPE(o) != poly_type_ && IsArrayLike(item, polyarray_type_)) {
            Mark(depth, Kind::sequence);
            Walk(item, depth + 1);
            return;
        }
        std::optional<T> element = ZeroDimElement(item);
        if (!element) element = CastElement(item, static_cast<const T *>(nullptr));
        if (element) {
            Mark(depth, Kind::element);
            elements_.push_back(std::move(*element));
            return;
        }
        const bool walkable = PyTuple_Check(o) || PyList_Check(o) || PyIter_Check(o) ||
                              (PySequence_Check(o) && !PyUnicode_Check(o));
        if (!walkable)
            throw nb::type_error(libzel::Format("cannot cast an element of sequence from {} to {} ", item,
                                                ElementName(static_cast<const T *>(nullptr)))
                                     .c_str());
        Mark(depth, Kind::sequence);
        Walk(item, depth + 1);
    }

    // At the first element, the lengths of the open lists and tuples give the
    // element count of a homogeneous input. Only a hint: a ragged input is
    // refused later, so a failed reservation is ignored.
    void Reserve(std::size_t depth) noexcept {
        constexpr std::size_t kMaxReserve = std::size_t{1} << 24;
        std::size_t n = 1;
        for (std::size_t d = 0; d <= depth && d < open_lengths_.size(); ++d) {
            if (open_lengths_[d] < 0) return;
            const auto length = static_cast<std::size_t>(open_lengths_[d]);
            if (length != 0 && n > kMaxReserve / length) {
                n = kMaxReserve;
                break;
            }
            n *= length;
        }
        try {
            elements_.reserve(n);
        } catch (...) {
        }
    }

    void AddNumber(double x, std::size_t depth) {
        Mark(depth, Kind::element);
        if constexpr (std::is_same_v<T, libzel::Poly>) {
            elements_.emplace_back() += x;
        } else if constexpr (std::is_same_v<T, double>) {
            elements_.push_back(x);
        }
    }

    // A 0-d PolyArray stands for its one element.
    std::optional<T> ZeroDimElement(nb::handle item) const {
        if constexpr (std::is_same_v<T, libzel::Poly>) {
            if (polyarray_type_ && PyObject_TypeCheck(item.ptr(), polyarray_type_)) {
                const auto &array = nb::cast<const PolyArray &>(item);
                if (array.dimension() == 0) return *array.data();
            }
        }
        return std::nullopt;
    }

    boost::container::vector<T> &elements_;
    std::vector<std::size_t> shape_;
    std::vector<Kind> kinds_;
    std::vector<bool> seen_;
    std::vector<Py_ssize_t> open_lengths_;  // of the container now walked at each depth
    PyTypeObject *polyarray_type_ = nullptr;
    PyTypeObject *poly_type_ = nullptr;
};

// The elements of a nested list in row-major order, and its shape.
template <typename T>
struct Collected {
    std::shared_ptr<boost::container::vector<T>> elements = std::make_shared<boost::container::vector<T>>();
    std::vector<std::size_t> shape;
};

template <typename T>
Collected<T> Collect(const nb::list &list) {
    Collected<T> out;
    Collector<T> collector(*out.elements);
    collector.Walk(list, 0);
    out.shape = std::move(collector.shape());
    // A deeper depth met only through empty sequences still counts.
    const std::size_t n = libzel::CheckedElementCount(std::span<const std::size_t>(out.shape));
    if (n != out.elements->size()) Collector<T>::ThrowInhomogeneous();
    return out;
}

template <typename T>
ListNumbers<T> ToNumbers(const nb::list &list) {
    Collected<T> collected = Collect<T>(list);
    const T *data = collected.elements->data();
    std::vector<std::ptrdiff_t> strides = libzel::RowMajorStrides(collected.shape);
    return {collected.elements, libzel::NumArray<T>(data, std::move(collected.shape), std::move(strides))};
}

}  // namespace

PolyArray ListToPolyArray(const nb::list &list) {
    Collected<libzel::Poly> collected = Collect<libzel::Poly>(list);
    libzel::Poly *data = collected.elements->data();
    libzel::PolyBuffer owner(data, [keep = collected.elements](libzel::Poly *) {});
    std::vector<std::ptrdiff_t> strides = libzel::RowMajorStrides(collected.shape);
    return PolyArray(std::move(owner), data, std::move(collected.shape), std::move(strides));
}

ListNumbers<double> ListToNumbers(const nb::list &list) { return ToNumbers<double>(list); }

ListNumbers<libzel::Bool8> ListToBools(const nb::list &list) { return ToNumbers<libzel::Bool8>(list); }

}  // namespace vantrel
