// ConstraintList and its iterator. The list holds shared constraints:
// storing a Python Constraint stores that very constraint, and reading an
// element back gives the same Python object.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "constraint/constraint_bindings.hpp"
#include "constraint/constraint_docs.hpp"
#include "libzel/constraint/format_constraint.hpp"
#include "libzel/process/log.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Constraint;
using libzel::ConstraintList;
using SharedConstraint = std::shared_ptr<Constraint>;
using ListObject = nb::typed<nb::object, ConstraintList>;
using ConstraintSequence = nb::typed<nb::sequence, Constraint>;
using ConstraintIterable = nb::typed<nb::iterable, Constraint>;

// A list and a position in it. The position is checked against the list's
// size at every step, so a list that grows or shrinks meanwhile is read
// safely (its Python object outlives the iterator).
struct ConstraintListIterator {
    // Not owned. The keep_alive on __iter__ ties the list's Python object to the iterator, and
    // without it this pointer could dangle.
    const ConstraintList *list;
    // Index of the next element to return; it only moves forward.
    std::size_t position;
};

// Implicit conversion is switched off, so the reference is to the instance inside `self` and not
// to a converted temporary. The in-place operators depend on this, since they change the list
// through it.
ConstraintList &ValueOf(nb::handle self) { return nb::cast<ConstraintList &>(self, false); }

// Every item as a shared constraint, or the TypeError `message` at the first
// item that is none.
ConstraintList FromSequence(const nb::handle &sequence, const char *message) {
    // Copies the input into a new Python list first, so the size used for the reservation and the
    // items read below belong to a list that nobody else holds.
    nb::object list = nb::steal(PySequence_List(sequence.ptr()));
    if (!list.is_valid()) {
        // The pending Python error has to go before a C++ exception is thrown in its place.
        // nanobind turns std::invalid_argument into a ValueError.
        PyErr_Clear();
        throw std::invalid_argument("failed to convert to list");
    }
    ConstraintList result;
    result.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list.ptr())));
    for (nb::handle item : nb::borrow<nb::list>(list)) {
        if (!nb::isinstance<Constraint>(item)) throw nb::type_error(message);
        // The cast yields a pointer to the constraint that the Python object holds, not a copy.
        // `result` is local, so a bad item further on discards the partial list and leaves the
        // caller's data untouched.
        result.push_back(nb::cast<SharedConstraint>(item));
    }
    return result;
}

// Python's index rule: with 3 elements, -1 becomes 2, -3 becomes 0, and 3 or -4 raises IndexError.
// An empty list rejects every key.
std::size_t CheckedIndex(const ConstraintList &l, std::int64_t key) {
    const auto n = static_cast<std::int64_t>(l.size());
    if (key < -n || key >= n) throw nb::index_error("list index out of range");
    return static_cast<std::size_t>(key < 0 ? key + n : key);
}

// The positions of index(): a start past the end is the end, a negative one
// 0; an end past the end is the end, below the start the start.
std::int64_t IndexOf(const ConstraintList &l, const SharedConstraint &value, std::int64_t start, std::int64_t end) {
    const auto n = static_cast<std::int64_t>(l.size());
    // Negative positions do not count from the back here. With 5 elements, start -2 becomes 0 and
    // start 9 becomes 5; start 3 with end 2 gives the empty range 3 to 3, which ends in the
    // ValueError below.
    const std::int64_t first = std::clamp<std::int64_t>(start, 0, n);
    const std::int64_t last = end > n ? n : std::max(first, end);
    for (std::int64_t i = first; i < last; ++i) {
        // Compares addresses, not contents: an equal constraint that is a separate object does not
        // match. remove() and count() use the same test.
        if (l[static_cast<std::size_t>(i)].get() == value.get()) return i;
    }
    throw nb::value_error(libzel::Format("{} is not in ConstraintList", *value).c_str());
}

void BindConstruction(nb::class_<ConstraintList> &cls) {
    cls.def(nb::init<>());
    // Tried before the iterable overload. A list or tuple is taken here, while a generator is no
    // sequence and goes on to the next one. A bad item raises TypeError at once and does not lead
    // to the other overload.
    cls.def(
        "__init__",
        [](ConstraintList *self, const ConstraintSequence &arg) {
            new (self) ConstraintList(FromSequence(arg, "argument must be a sequence of Constraint"));
        },
        nb::arg("arg"));
    cls.def(
        "__init__",
        [](ConstraintList *self, const ConstraintIterable &arg) {
            // Filled completely before the placement new below, so an exception from the iterator
            // or from a bad item leaves no half-built list in the storage of `self`.
            ConstraintList result;
            for (nb::handle item : arg) {
                if (!nb::isinstance<Constraint>(item))
                    throw nb::type_error("argument must be an iterable of Constraint object");
                result.push_back(nb::cast<SharedConstraint>(item));
            }
            new (self) ConstraintList(std::move(result));
        },
        nb::arg("arg"));
}

// nb::is_operator() makes a call with an unsuitable operand return NotImplemented instead of
// raising, so Python can still try the other operand's method.
void BindOperators(nb::class_<ConstraintList> &cls) {
    const ConstraintListDocs &d = constraint_list_docs;
    cls.def("__eq__", [](const ConstraintList &a, const ConstraintList &b) { return a == b; }, nb::is_operator(),
            nb::sig("def __eq__(self, arg: object, /) -> bool"), doc(d.eq));
    cls.def("__ne__", [](const ConstraintList &a, const ConstraintList &b) { return !(a == b); }, nb::is_operator(),
            nb::sig("def __ne__(self, arg: object, /) -> bool"), doc(d.ne));

    cls.def("__add__", [](const ConstraintList &l, const ConstraintList &m) { return l + m; }, nb::is_operator(),
            doc(d.add));
    // c + l gives l's constraints, then c.
    auto append_one = [](const ConstraintList &l, SharedConstraint c) { return l + std::move(c); };
    cls.def("__add__", append_one, nb::is_operator());
    cls.def("__radd__", append_one, nb::is_operator(), doc(d.add));
    // The in-place operators take `self` as a Python object and return that same object. After `l
    // += other` the name therefore still refers to the original list, and other references to it
    // see the change.
    cls.def(
        "__iadd__",
        [](ListObject self, const ConstraintList &other) {
            ValueOf(self) += other;
            return self;
        },
        nb::is_operator(), doc(d.iadd));
    cls.def(
        "__iadd__",
        [](ListObject self, SharedConstraint c) {
            ValueOf(self) += std::move(c);
            return self;
        },
        nb::is_operator());

    // One function serves both l * x and x * l.
    auto multiply = [](const ConstraintList &l, double x) { return l * x; };
    cls.def("__mul__", multiply, nb::is_operator(), doc(d.mul));
    cls.def("__rmul__", multiply, nb::is_operator(), doc(d.mul));
    cls.def(
        "__imul__",
        [](ListObject self, double x) {
            ValueOf(self) *= x;
            return self;
        },
        nb::is_operator(), doc(d.imul));
    cls.def("__truediv__", [](const ConstraintList &l, double x) { return l / x; }, nb::is_operator(),
            doc(d.truediv));
    cls.def(
        "__itruediv__",
        [](ListObject self, double x) {
            ValueOf(self) /= x;
            return self;
        },
        nb::is_operator(), doc(d.itruediv));
}

void BindIteration(nb::class_<ConstraintList> &cls) {
    nb::class_<ConstraintListIterator>(cls, "Iterator")
        .def("__iter__", [](nb::typed<nb::object, ConstraintListIterator> self) { return self; })
        .def("__next__", [](ConstraintListIterator &it) {
            // The size is read anew at each step, so constraints appended during a loop are
            // visited too. The position stays where it is at the end, so an iterator that has
            // stopped goes on if the list grows later.
            if (it.position >= it.list->size()) throw nb::stop_iteration();
            return (*it.list)[it.position++];
        });
}

void BindListMethods(nb::class_<ConstraintList> &cls) {
    const ConstraintListDocs &d = constraint_list_docs;
    cls.def("append", [](ConstraintList &l, SharedConstraint value) { l.push_back(std::move(value)); },
            nb::arg("value"), doc(d.append));
    // Emptied before the constraints go: the last reference to one of a
    // Python subclass runs its finalizer, which may use the list.
    cls.def(
        "clear", [](ConstraintList &l) { ConstraintList().swap(l); }, doc(d.clear));
    // Because the argument is converted into a separate list before `l` changes, l.extend(l) is
    // well defined and doubles the list.
    cls.def(
        "extend",
        [](ConstraintList &l, const ConstraintSequence &sequence) {
            // Converted whole first, so a bad item appends nothing.
            l += FromSequence(sequence, "ConstraintList.extend(x): x must be a list of Constraint");
        },
        nb::arg("sequence"), doc(d.extend));
    cls.def(
        "insert",
        [](ConstraintList &l, std::int64_t index, SharedConstraint value) {
            const auto n = static_cast<std::int64_t>(l.size());
            // Out-of-range positions are clamped, not rejected. With 3 elements, 7 becomes 3 and
            // appends, while -1 becomes 0 and inserts at the front instead of counting from the
            // back.
            const std::int64_t at = index > n ? n : (index < 1 ? 0 : index);
            l.insert(l.begin() + at, std::move(value));
        },
        nb::arg("index"), nb::arg("value"), doc(d.insert));
    cls.def(
        "remove",
        [](ConstraintList &l, const SharedConstraint &value) {
            auto it = std::find_if(l.begin(), l.end(),
                                   [&](const SharedConstraint &c) { return c.get() == value.get(); });
            if (it == l.end()) throw nb::value_error("ConstraintList.remove(x): x not in ConstraintList");
            // Takes out the first match only. `value` still holds the constraint, so the erase
            // cannot release its last reference while the elements are being shifted.
            l.erase(it);
        },
        nb::arg("value"), doc(d.remove));
    cls.def(
        "pop",
        [](ConstraintList &l, std::optional<std::int64_t> index) {
            if (!index) {
                if (l.empty()) throw nb::index_error("pop from empty list");
                // Moved out before the list shrinks, so the constraint survives the removal and
                // passes to the caller.
                SharedConstraint last = std::move(l.back());
                l.pop_back();
                return last;
            }
            // An explicit index must lie within 0 and size - 1; unlike in __getitem__, -1 is
            // rejected. On an empty list pop(0) gives this message and pop() the one above.
            if (*index < 0 || *index >= static_cast<std::int64_t>(l.size()))
                throw nb::index_error("pop index out of range");
            SharedConstraint taken = std::move(l[static_cast<std::size_t>(*index)]);
            l.erase(l.begin() + *index);
            return taken;
        },
        nb::arg("index").none() = nb::none(), doc(d.pop));
    // A constraint stored twice counts as 2, since both slots hold the same pointer.
    cls.def(
        "count",
        [](const ConstraintList &l, const SharedConstraint &value) {
            return std::count_if(l.begin(), l.end(), [&](const SharedConstraint &c) { return c.get() == value.get(); });
        },
        nb::arg("value"), doc(d.count));
    // The three overloads differ in the number of positions given. INT64_MAX stands for an open
    // end, which IndexOf() cuts down to the size.
    cls.def(
        "index", [](const ConstraintList &l, const SharedConstraint &value) { return IndexOf(l, value, 0, INT64_MAX); },
        nb::arg("value"), doc(d.index_value));
    cls.def(
        "index",
        [](const ConstraintList &l, const SharedConstraint &value, std::int64_t start) {
            return IndexOf(l, value, start, INT64_MAX);
        },
        nb::arg("value"), nb::arg("start"), doc(d.index_start));
    cls.def("index", &IndexOf, nb::arg("value"), nb::arg("start"), nb::arg("end"), doc(d.index_start));
    // Only the pointers trade places; the constraints themselves are not touched.
    cls.def("reverse", [](ConstraintList &l) { std::reverse(l.begin(), l.end()); }, doc(d.reverse));
}

}  // namespace

void BindConstraintList(nb::module_ &m) {
    const ConstraintListDocs &d = constraint_list_docs;
    nb::class_<ConstraintList> cls(m, "ConstraintList",
                                   "List-like container of :class:`~vantrel.Constraint` objects.");
    // NumPy compares this value with its own priority before it handles a binary operator. The
    // higher number makes it give way, so a NumPy scalar times a list reaches __rmul__.
    cls.attr("__array_priority__") = nb::int_(10);

    BindConstruction(cls);
    BindOperators(cls);
    cls.def("__len__", [](const ConstraintList &l) { return l.size(); }, doc(d.len));
    // Built-in sum() starts with 0 + first list, which Python hands to this overload. It comes
    // after the Constraint overload of __radd__. `self` is returned without a copy, and the
    // following additions create new lists through __add__.
    cls.def(
        "__radd__",
        [](ListObject self, const nb::int_ &n) {
            CheckSumStart(n);
            libzel::WarnFuture("vantrel.sum() is recommended instead of built-in sum() for concatenating ConstraintList");
            return self;
        },
        nb::is_operator());
    cls.def(
        "__getitem__", [](const ConstraintList &l, std::int64_t key) { return l[CheckedIndex(l, key)]; },
        nb::arg("key"), doc(d.getitem));
    // CheckedIndex() throws before anything is changed. The move assignment puts the new
    // constraint into the slot before it lets go of the old one, so a finalizer started by that
    // release finds a complete list.
    cls.def(
        "__setitem__",
        [](ConstraintList &l, std::int64_t key, SharedConstraint value) { l[CheckedIndex(l, key)] = std::move(value); },
        nb::arg("key"), nb::arg("value"), doc(d.setitem));
    auto copy = [](const ConstraintList &l) { return ConstraintList(l); };
    cls.def("__copy__", copy, doc(d.copy));
    // The memo is accepted because Python's copy module passes one, but it is not used.
    cls.def(
        "__deepcopy__", [](const ConstraintList &l, nb::handle) { return libzel::DeepCopy(l); },
        nb::arg("memo").none() = nb::none(), doc(d.deepcopy));
    BindIteration(cls);
    // keep_alive<0, 1> makes the returned iterator hold a reference to the list. Without it,
    // iterating over a temporary list would leave the raw pointer dangling.
    cls.def(
        "__iter__", [](const ConstraintList &l) { return ConstraintListIterator{&l, 0}; }, nb::keep_alive<0, 1>());
    cls.def("__str__", [](const ConstraintList &l) { return libzel::Format("{}", l); });
    cls.def("__repr__", [](const ConstraintList &l) { return libzel::Format("{:r}", l); });
    cls.def("_repr_latex_", [](const ConstraintList &l) { return libzel::Format("$\\displaystyle {:l}$", l); });
    BindListMethods(cls);
    cls.def("copy", copy, doc(d.copy));
}

}  // namespace vantrel::detail
