// The Python argument forms of solve and parallel_solve: the model in any of
// its five forms, the client (a built-in client class or any other object as
// a custom client), the embedding time-out (and embed's stricter one), the
// exact booleans, the dry-run literal of each solve overload, and the per-job
// form (one value for every job, or a sequence of one value per job) of
// parallel_solve.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "libzel/constraint/constraint.hpp"
#include "libzel/constraint/constraint_list.hpp"
#include "libzel/graph/embedding_method.hpp"
#include "libzel/model/conversion_options.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/poly.hpp"
#include "matrix/matrix.hpp"
#include "model/conversion_arguments.hpp"
#include "solve/client_kinds.hpp"

namespace vantrel {

// Tried in this order; the objects stay alive through the call's arguments.
struct SolveModelArg {
    std::variant<const libzel::Model *, const libzel::Poly *, const Matrix *, std::shared_ptr<libzel::Constraint>,
                 const libzel::ConstraintList *>
        value;
};

// The client of one solve: any object, sorted into its kind by
// ToClientVariant (an object of no built-in kind is a custom client), so this
// argument never fails to convert.
struct SolveClientArg {
    nanobind::handle object;
};

// The client and the result of each solve overload as its signature shows
// them: the dry-run overload names the custom-client protocol.
template <bool DryRun>
struct ShownClientArg : SolveClientArg {};

template <bool DryRun>
struct ShownResult {
    nanobind::object object;
};

// solve's and parallel_solve's embedding time-out: a float, a
// datetime.timedelta, or converting, any number Python turns into a float.
struct EmbeddingTimeoutArg {
    double seconds = 10.0;
};

// The same for one job of parallel_solve, whose signature names the
// timedelta first.
struct JobTimeoutArg {
    double seconds = 10.0;
};

// embed's: a datetime.timedelta or, converting, a float (a subclass too);
// an int or a bool does not match.
struct EmbedTimeoutArg {
    double seconds = 10.0;
};

// Only the objects True and False.
struct ExactBool {
    bool value = false;
};

// The dry_run of one solve overload: only the object True, or only False.
template <bool B>
struct DryRunLiteral {};

// One value for every job, or a sequence (never str or bytes) of one per job.
template <typename T>
struct PerJob {
    std::vector<T> values;
};

// parallel_solve's clients and its returned list, with the texts its
// signature shows.
struct ParallelClientsArg {
    std::vector<SolveClientArg> values;
};

struct ParallelResults {
    nanobind::list list;
};

// Options given by a member of their enumeration or by name; names are
// looked up by the driver.
using IntegerEncodingArg = detail::ConversionOption<libzel::IntegerEncodingMethod>;
using RealEncodingArg = detail::ConversionOption<libzel::RealEncodingMethod>;
using QuadratizationArg = detail::ConversionOption<libzel::QuadratizationMethod>;
using EmbeddingMethodArg = detail::ConversionOption<libzel::EmbeddingMethod>;

// The model a solve works on: a Model shares its objective and constraints,
// a single Constraint is copied, the other forms become the objective or the
// constraints of a new model.
libzel::Model ToSolveModel(const SolveModelArg &arg);

// The client of one solve, of the first kind in kind order that takes the
// object: a copy of a built-in client, so that jobs read settings no one
// changes under them; a custom client holds the object borrowed.
ClientVariant ToClientVariant(const SolveClientArg &arg);

namespace detail {

// Seconds of a datetime.timedelta, computed in whole microseconds.
double TimedeltaSeconds(PyObject *delta);
// Whether the object is a datetime.timedelta; imports Python's datetime C
// interface on first use (false, error cleared, when it cannot).
bool IsTimedelta(PyObject *object);
// A tuple as it is, another sequence (a list included) as a new tuple kept
// alive by `cleanup`, nothing for str, bytes and non-sequences.
PyObject *SequenceItems(nanobind::handle src, nanobind::detail::cleanup_list *cleanup);

}  // namespace detail
}  // namespace vantrel

namespace nanobind::detail {

// The casters that read numbers, sequences or timedeltas may run Python code
// (__float__, __index__, a sequence's items, the first import of datetime)
// that lets go of the interpreter lock.

template <>
struct type_caster<vantrel::SolveModelArg> {
    NB_TYPE_CASTER(vantrel::SolveModelArg, make_caster<libzel::Model>::Name + const_name(" | ") +
                                               make_caster<libzel::Poly>::Name + const_name(" | ") +
                                               make_caster<vantrel::Matrix>::Name + const_name(" | ") +
                                               make_caster<libzel::Constraint>::Name + const_name(" | ") +
                                               make_caster<libzel::ConstraintList>::Name)

    template <typename T>
    bool TryPointer(handle src, uint32_t flags, cleanup_list *cleanup) noexcept {
        make_caster<T> caster;
        if (!caster.from_python(src, flags, cleanup)) return false;
        value.value = caster.operator T *();
        return true;
    }

    bool TryOnce(handle src, uint32_t flags, cleanup_list *cleanup) noexcept {
        if (TryPointer<libzel::Model>(src, flags, cleanup) || TryPointer<libzel::Poly>(src, flags, cleanup) ||
            TryPointer<vantrel::Matrix>(src, flags, cleanup))
            return true;
        make_caster<std::shared_ptr<libzel::Constraint>> constraint;
        if (constraint.from_python(src, flags, cleanup)) {
            value.value = std::move(constraint.value);
            return true;
        }
        return TryPointer<libzel::ConstraintList>(src, flags, cleanup);
    }

    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) noexcept {
        if (TryOnce(src, flags & ~uint32_t(cast_flags::convert), cleanup)) return true;
        return (flags & uint32_t(cast_flags::convert)) && TryOnce(src, flags, cleanup);
    }
};

template <>
struct type_caster<vantrel::SolveClientArg> {
    NB_TYPE_CASTER(vantrel::SolveClientArg, const_name("vantrel._BaseClient"))

    bool from_python(handle src, uint32_t, cleanup_list *) noexcept {
        value.object = src;
        return true;
    }
};

template <bool DryRun>
struct type_caster<vantrel::ShownClientArg<DryRun>> {
    NB_TYPE_CASTER(vantrel::ShownClientArg<DryRun>,
                   const_name<DryRun>("vantrel.BaseClient | vantrel.CustomClientProtocol", "vantrel._BaseClient"))

    bool from_python(handle src, uint32_t, cleanup_list *) noexcept {
        value.object = src;
        return true;
    }
};

template <bool DryRun>
struct type_caster<vantrel::ShownResult<DryRun>> {
    NB_TYPE_CASTER(vantrel::ShownResult<DryRun>,
                   const_name<DryRun>("vantrel.Result", "vantrel.Result[vantrel._BaseClient]"))

    static handle from_cpp(vantrel::ShownResult<DryRun> &&result, rv_policy, cleanup_list *) noexcept {
        return result.object.release();
    }
};

template <>
struct type_caster<vantrel::ParallelResults> {
    NB_TYPE_CASTER(vantrel::ParallelResults, const_name("list[vantrel.Result | None]"))

    static handle from_cpp(vantrel::ParallelResults &&results, rv_policy, cleanup_list *) noexcept {
        return results.list.release();
    }
};

// A float or a timedelta; converting, any number Python turns into a float.
inline bool TimeoutSeconds(handle src, uint32_t flags, double &seconds) {
    if (PyFloat_Check(src.ptr())) {
        seconds = PyFloat_AsDouble(src.ptr());
        return true;
    }
    if (vantrel::detail::IsTimedelta(src.ptr())) {
        seconds = vantrel::detail::TimedeltaSeconds(src.ptr());
        return true;
    }
    if (!(flags & uint32_t(cast_flags::convert))) return false;
    const double converted = PyFloat_AsDouble(src.ptr());
    if (converted == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    seconds = converted;
    return true;
}

template <>
struct type_caster<vantrel::EmbeddingTimeoutArg> {
    NB_TYPE_CASTER(vantrel::EmbeddingTimeoutArg, const_name("float | datetime.timedelta"))

    bool from_python(handle src, uint32_t flags, cleanup_list *) { return TimeoutSeconds(src, flags, value.seconds); }
};

template <>
struct type_caster<vantrel::JobTimeoutArg> {
    NB_TYPE_CASTER(vantrel::JobTimeoutArg, const_name("datetime.timedelta | float"))

    bool from_python(handle src, uint32_t flags, cleanup_list *) { return TimeoutSeconds(src, flags, value.seconds); }
};

template <>
struct type_caster<vantrel::EmbedTimeoutArg> {
    NB_TYPE_CASTER(vantrel::EmbedTimeoutArg, const_name("float | datetime.timedelta"))

    bool from_python(handle src, uint32_t flags, cleanup_list *) {
        if (vantrel::detail::IsTimedelta(src.ptr())) {
            value.seconds = vantrel::detail::TimedeltaSeconds(src.ptr());
            return true;
        }
        if (!(flags & uint32_t(cast_flags::convert)) || !PyFloat_Check(src.ptr())) return false;
        value.seconds = PyFloat_AsDouble(src.ptr());
        return true;
    }
};

template <>
struct type_caster<vantrel::ExactBool> {
    NB_TYPE_CASTER(vantrel::ExactBool, const_name("bool"))

    bool from_python(handle src, uint32_t, cleanup_list *) noexcept {
        if (src.ptr() != Py_True && src.ptr() != Py_False) return false;
        value.value = src.ptr() == Py_True;
        return true;
    }
    static handle from_cpp(vantrel::ExactBool b, rv_policy, cleanup_list *) noexcept {
        return handle(b.value ? Py_True : Py_False).inc_ref();
    }
};

template <bool B>
struct type_caster<vantrel::DryRunLiteral<B>> {
    NB_TYPE_CASTER(vantrel::DryRunLiteral<B>, const_name<B>("typing.Literal[True]", "typing.Literal[False]"))

    bool from_python(handle src, uint32_t, cleanup_list *) noexcept { return src.ptr() == (B ? Py_True : Py_False); }
    static handle from_cpp(vantrel::DryRunLiteral<B>, rv_policy, cleanup_list *) noexcept {
        return handle(B ? Py_True : Py_False).inc_ref();
    }
};

template <typename T>
struct type_caster<vantrel::PerJob<T>> {
    NB_TYPE_CASTER(vantrel::PerJob<T>,
                   const_name("collections.abc.Sequence[") + make_caster<T>::Name + const_name("] | ") +
                       make_caster<T>::Name)

    bool TrySequence(handle src, uint32_t flags, cleanup_list *cleanup) {
        PyObject *items = vantrel::detail::SequenceItems(src, cleanup);
        if (!items) return false;
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(items);
        PyObject **elements = PySequence_Fast_ITEMS(items);
        std::vector<T> values;
        values.reserve(static_cast<std::size_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i) {
            make_caster<T> caster;
            if (!caster.from_python(elements[i], flags, cleanup)) return false;
            values.push_back(caster.operator cast_t<T>());
        }
        value.values = std::move(values);
        return true;
    }

    bool TrySingle(handle src, uint32_t flags, cleanup_list *cleanup) {
        make_caster<T> caster;
        if (!caster.from_python(src, flags, cleanup)) return false;
        value.values.assign(1, caster.operator cast_t<T>());
        return true;
    }

    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) {
        const uint32_t strict = flags & ~uint32_t(cast_flags::convert);
        if (TrySequence(src, strict, cleanup) || TrySingle(src, strict, cleanup)) return true;
        if (!(flags & uint32_t(cast_flags::convert))) return false;
        return TrySequence(src, flags, cleanup) || TrySingle(src, flags, cleanup);
    }
};

template <>
struct type_caster<vantrel::ParallelClientsArg> {
    NB_TYPE_CASTER(vantrel::ParallelClientsArg,
                   const_name("vantrel.BaseClient | vantrel.CustomClientProtocol | "
                              "collections.abc.Sequence[vantrel.BaseClient | vantrel.CustomClientProtocol]"))

    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) {
        make_caster<vantrel::PerJob<vantrel::SolveClientArg>> clients;
        if (!clients.from_python(src, flags, cleanup)) return false;
        value.values = std::move(clients.value.values);
        return true;
    }
};

}  // namespace nanobind::detail
