// The bodies of sum: the sequence sum through one builder, the fallback to
// the built-in sum, and the range and mapped forms that add one by one.
#include <nanobind/stl/shared_ptr.h>

#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <utility>

#include "array_functions/array_functions.hpp"
#include "docstring/migration_guide.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/constraint/constraint_list.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/process/log.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Constraint;
using libzel::ConstraintList;

// The state of one sequence sum: polynomials go to one builder (made at the
// second one), constraints to one list, anything else to a Python sum.
class SequenceSum {
  public:
    explicit SequenceSum(std::size_t length_hint) : length_hint_(length_hint) {}

    // Each kind of element is collected apart, so Finish combines the kinds in a fixed order no
    // matter how they were mixed in the input.
    void Add(nb::handle element) {
        if (nb::isinstance<Poly>(element)) return AddPoly(element);
        if (nb::isinstance<Constraint>(element)) {
            // Has to run before constraints_seen_ is set, because it reserves only while that flag
            // is false.
            ReserveForFirstConstraint();
            constraints_.push_back(nb::cast<std::shared_ptr<Constraint>>(element));
            constraints_seen_ = true;
            return;
        }
        if (nb::isinstance<ConstraintList>(element)) {
            ReserveForFirstConstraint();
            const auto &list = nb::cast<const ConstraintList &>(element);
            constraints_.reserve(constraints_.size() + list.size());
            constraints_.insert(constraints_.end(), list.begin(), list.end());
            constraints_seen_ = true;
            return;
        }
        // The accumulator starts as int 0, so plain numbers keep Python's arithmetic: [1, 2] ends
        // as the int 3. An unsupported type raises Python's own error.
        PyObject *sum = PyNumber_InPlaceAdd(others_.ptr(), element.ptr());
        if (sum == nullptr) throw nb::python_error();
        others_ = nb::steal(sum);
        others_seen_ = true;
    }

    // Moves the collected state out, so it is called once, after the last Add. An empty input
    // returns the int 0.
    nb::object Finish() {
        Poly result;
        if (builder_) {
            result = builder_->Build();
            builder_.reset();
        } else if (first_) {
            result = std::move(*first_);
        }
        // Moving the value out of first_ leaves the optional engaged, so has_value() still tells
        // whether a polynomial was seen.
        const bool polys_seen = first_.has_value();
        if (!polys_seen && !constraints_seen_) return others_;
        if (!polys_seen) {
            nb::object list = nb::cast(std::move(constraints_));
            if (!others_seen_) return list;
            return Added(list, others_);
        }
        if (others_seen_) {
            // For [p, 2, 3] the accumulator is 5, which is added to the polynomial as 5.0;
            // constraints can then still turn the result into a Model. An accumulator that is no
            // number is joined by Python's + instead, after the constraints.
            if (std::optional<double> number = AsNumber(others_)) {
                result += *number;
            } else {
                nb::object p = nb::cast(std::move(result));
                if (!constraints_seen_) return Added(p, others_);
                return Added(Added(p, nb::cast(std::move(constraints_))), others_);
            }
        }
        if (!constraints_seen_) return nb::cast(std::move(result));
        return nb::cast(libzel::Model(std::move(result), std::move(constraints_)));
    }

  private:
    void AddPoly(nb::handle element) {
        const Poly &p = nb::cast<const Poly &>(element);
        if (!first_) {
            first_ = p;
            return;
        }
        // The second polynomial creates the builder, which must first receive the kept copy or the
        // first one would be lost. A sum with a single polynomial never needs a builder.
        if (!builder_) {
            builder_.emplace(first_->allocator(), std::source_location::current());
            builder_->AddPoly(*first_);
        }
        builder_->AddPoly(p);
    }

    void ReserveForFirstConstraint() {
        // The hint is the list's full length, enough for single constraints; the contents of
        // constraint lists are reserved as they arrive. 0 means the length is unknown.
        if (!constraints_seen_ && length_hint_ != 0) constraints_.reserve(length_hint_);
    }

    static nb::object Added(const nb::object &a, const nb::object &b) {
        PyObject *sum = PyNumber_Add(a.ptr(), b.ptr());
        if (sum == nullptr) throw nb::python_error();
        return nb::steal(sum);
    }

    // A float, or what float() makes of the accumulator; nothing when it fails.
    static std::optional<double> AsNumber(const nb::object &o) {
        if (PyFloat_CheckExact(o.ptr())) return PyFloat_AS_DOUBLE(o.ptr());
        const double v = PyFloat_AsDouble(o.ptr());
        // -1.0 is both a valid value and the error result, so the pending exception decides. It
        // must be cleared because Finish goes on to make other Python calls.
        if (v == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;
        }
        return v;
    }

    std::size_t length_hint_;
    std::optional<libzel::PolyBuilder> builder_;
    // A copy: an iterator may change the yielded object in place later on.
    std::optional<Poly> first_;
    ConstraintList constraints_;
    bool constraints_seen_ = false;
    nb::object others_ = nb::int_(0);
    bool others_seen_ = false;
};

// A copy of the Poly that func returned; RuntimeError "bad cast" for anything else.
Poly CallForPoly(const nb::callable &func, nb::handle argument) {
    nb::object r = func(argument);
    if (!nb::isinstance<Poly>(r)) throw std::runtime_error("bad cast");
    // Returned by value, since r gives up its reference to the Python object on return.
    return nb::cast<const Poly &>(r);
}

}  // namespace

nb::object SumSequence(nb::handle sequence) {
    if (PyList_Check(sequence.ptr())) {
        nb::list list = nb::borrow<nb::list>(sequence);
        SequenceSum sum(list.size());
        // The size is read again each round, as an element's own addition can run Python code that
        // shortens the list.
        for (std::size_t i = 0; i < list.size(); ++i) sum.Add(list[i]);
        return sum.Finish();
    }
    SequenceSum sum(0);
    for (;;) {
        // A null result means either the end or a failure; only the error indicator tells them
        // apart.
        nb::object item = nb::steal(PyIter_Next(sequence.ptr()));
        if (!item.is_valid()) {
            if (PyErr_Occurred()) throw nb::python_error();
            break;
        }
        sum.Add(item);
    }
    return sum.Finish();
}

nb::object SumBuiltin(IterableArgument iterable, nb::handle start) {
    nb::object builtin_sum = nb::module_::import_("builtins").attr("sum");
    return builtin_sum(iterable.object, nb::arg("start") = start);
}

Poly SumRange(std::int64_t start, std::int64_t step, std::int64_t count, const nb::callable &func) {
    Poly total;
    std::int64_t value = start;
    // Start 10, step -3 and count 4 call func with 10, 7, 4 and 1. A count of 0 or less skips the
    // loop and returns a default Poly.
    for (std::int64_t i = 0; i < count; ++i, value += step) total += CallForPoly(func, nb::int_(value));
    return total;
}

// Needs a real iterator, so callers holding a list or another iterable pass it through nb::iter
// first.
Poly SumMapped(nb::handle iterator, const nb::callable &func) {
    Poly total;
    for (;;) {
        nb::object item = nb::steal(PyIter_Next(iterator.ptr()));
        if (!item.is_valid()) {
            if (PyErr_Occurred()) throw nb::python_error();
            break;
        }
        Poly mapped = CallForPoly(func, item);
        // Drops the loop's reference before adding, so an item held nowhere else is released
        // before total grows.
        item = nb::object();
        total += std::move(mapped);
    }
    return total;
}

void WarnDeprecatedSum(const char *form) {
    libzel::WarnDeprecated(std::string("vantrel.sum(") + form +
                           ") is deprecated since vantrel v1.0.0 and will no longer support in the near future.\n"
                           "Use vantrel.sum(iterable, func) instead. Please see the migration guide for details: " +
                           kMigrationGuideUrl);
}

}  // namespace vantrel::detail
