// FujitsuDA4Client with its nested record classes, the JobStatus
// enumeration and Parameters, and FujitsuDA3cClient, which inherits them.
#include <Python.h>
#include <datetime.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "client/call_snapshot.hpp"
#include "client/client_docs.hpp"
#include "client/fujitsu/fujitsu_da_docs.hpp"
#include "client/record_printing.hpp"
#include "client/settings_binder.hpp"
#include "client/solve_operands.hpp"
#include "enumeration/enum_class.hpp"
#include "libzel/client/fujitsu/fujitsu_da_format.hpp"
#include "registration.hpp"
#include "result/timedelta.hpp"
#include "solve/solve_arguments.hpp"

namespace nb = nanobind;

namespace vantrel {

// time_limit_sec as given: None, an int within 32 bits, a datetime.timedelta,
// an object with __index__ within 32 bits, or a float. A float or timedelta
// beyond any count of seconds becomes a count the range check refuses.
struct TimeLimitArg {
    // Empty stands for None. Only a float or a timedelta can leave a count beyond 32 bits here,
    // because the caster turns down such integers itself.
    std::optional<std::chrono::seconds> value;
};

namespace detail {

// The whole seconds of a timedelta, truncated toward zero.
std::int64_t TimedeltaWholeSeconds(PyObject *delta) {
    // Python normalises a timedelta so that only the days can be negative. Minus 1.5 seconds is
    // stored as -1 day, 86398 seconds and 500000 microseconds.
    const std::int64_t days = PyDateTime_DELTA_GET_DAYS(delta);
    // Computed in 64 bits: the largest timedelta has 999999999 days, about 8.6e13 seconds.
    const std::int64_t seconds = days * 86400 + PyDateTime_DELTA_GET_SECONDS(delta);
    const bool fraction = PyDateTime_DELTA_GET_MICROSECONDS(delta) != 0;
    // Dropping the microseconds rounds down, which is already toward zero for positive values. For
    // -1.5 seconds the sum is -86400 + 86398 = -2, and the added 1 gives -1; for -0.5 seconds, -1
    // becomes 0.
    return seconds < 0 && fraction ? seconds + 1 : seconds;
}

// A float truncated toward zero; NaN and values beyond 64 bits fall outside
// every range (converting them would be undefined).
std::int64_t TruncatedSeconds(double x) {
    if (std::isnan(x)) return 0;
    // 9.2e18 lies just below 2^63, about 9.223e18, so whatever passes both limits fits the cast at
    // the end. The infinities are caught here and on the next line.
    if (x >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(x));
}

// Must stand before the code that binds the parameter table, since a specialisation has to be
// declared before its first use.
template <>
struct SettingConversion<std::optional<std::chrono::seconds>> {
    using Arg = TimeLimitArg;
    static constexpr bool accepts_none = true;
    // ToPython returns a plain nb::object, which would not tell a signature what it holds, so the
    // type is named here.
    static constexpr auto result = nb::detail::const_name("datetime.timedelta");
    static std::optional<std::chrono::seconds> FromArg(const Arg &arg) { return arg.value; }
    static nb::object ToPython(const std::optional<std::chrono::seconds> &value) {
        if (!value) return nb::none();
        // Goes through milliseconds, the unit ToTimedelta takes: 30 seconds become 30000.0.
        return ToTimedelta(libzel::Milliseconds(static_cast<double>(value->count()) * 1000.0));
    }
};

}  // namespace detail
}  // namespace vantrel

namespace nanobind::detail {

// Turns a Python argument into a TimeLimitArg. Returning false means no match, upon which nanobind
// tries the next overload or raises TypeError, so each failing path first clears the Python error
// that it may have caused.
template <>
struct type_caster<vantrel::TimeLimitArg> {
    // The macro declares the member `value` of type TimeLimitArg, hence the `value.value` below.
    NB_TYPE_CASTER(vantrel::TimeLimitArg, const_name("int | datetime.timedelta | float"))

    static bool Within32Bits(long long v) { return v >= INT32_MIN && v <= INT32_MAX; }

    // Not noexcept: __index__ and the first import of datetime run Python code.
    bool from_python(handle src, uint8_t, cleanup_list *) {
        PyObject *object = src.ptr();
        if (object == Py_None) {
            value.value.reset();
            return true;
        }
        // PyDateTimeAPI is a separate static pointer in each source file and is null until
        // imported. PyDelta_Check reads through it, so the import has to come before the first
        // type test.
        if (!PyDateTimeAPI) {
            PyDateTime_IMPORT;
            if (!PyDateTimeAPI) {
                PyErr_Clear();
                return false;
            }
        }
        // Integers come first, and a bool counts as one: True is 1 second. The second half admits
        // other objects with __index__, such as NumPy integers, while floats and timedeltas are
        // kept for their own branches.
        if (PyLong_Check(object) || (!PyFloat_Check(object) && !PyDelta_Check(object) && PyIndex_Check(object))) {
            int overflow = 0;
            // Returns a new reference even for a plain int. An __index__ that raises is treated as
            // no match.
            PyObject *index = PyNumber_Index(object);
            if (index == nullptr) {
                PyErr_Clear();
                return false;
            }
            const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
            Py_DECREF(index);
            // -1 is both a proper value and the error return, so it counts as a failure only with
            // a Python error set. Overflow of 64 bits is reported through `overflow` alone. A
            // value such as 3000000000 fits 64 bits but not 32, and is refused too.
            if (overflow != 0 || (v == -1 && PyErr_Occurred()) || !Within32Bits(v)) {
                PyErr_Clear();
                return false;
            }
            value.value = std::chrono::seconds(v);
            return true;
        }
        if (PyDelta_Check(object)) {
            // No 32-bit test here: an oversized span is kept, so that the setting's range check
            // can answer it instead of a TypeError about the argument.
            value.value = std::chrono::seconds(vantrel::detail::TimedeltaWholeSeconds(object));
            return true;
        }
        if (PyFloat_Check(object)) {
            // 2.9 becomes 2 and -0.5 becomes 0. PyFloat_AsDouble cannot fail on an object that
            // passed PyFloat_Check.
            value.value = std::chrono::seconds(vantrel::detail::TruncatedSeconds(PyFloat_AsDouble(object)));
            return true;
        }
        return false;
    }

    static handle from_cpp(const vantrel::TimeLimitArg &arg, rv_policy, cleanup_list *) noexcept {
        // The function is noexcept, so an exception that escaped would end the process. A null
        // handle tells nanobind that the conversion failed.
        try {
            return vantrel::detail::SettingConversion<std::optional<std::chrono::seconds>>::ToPython(arg.value)
                .release();
        } catch (...) {
            return handle();
        }
    }
};

}  // namespace nanobind::detail

namespace vantrel {
namespace {

using libzel::FujitsuDA3cClient;
using libzel::FujitsuDA4Client;
using libzel::FujitsuDA4ClientCommonError;
using libzel::FujitsuDA4ClientJobStatusEnum;
using libzel::FujitsuDA4ClientJobStatusInfo;
using libzel::FujitsuDA4ClientParameters;
using libzel::FujitsuDA4ClientProgress;
using libzel::FujitsuDA4ClientQuboSolution;
using libzel::FujitsuDA4ClientQuboSolutionList;
using libzel::FujitsuDA4ClientResult;
using libzel::FujitsuDA4ClientSolverTiming;
using Client4 = nb::class_<FujitsuDA4Client, libzel::VantrelClientBase>;

// A time in seconds: whole days, seconds and microseconds, each truncated
// toward zero; beyond timedelta's days an OverflowError.
nb::object SecondsToTimedelta(double x) {
    // The same lazy import as in the caster, but a failure is thrown here, since a property getter
    // has no next overload to fall back on.
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) throw nb::python_error();
    }
    // 90061.25 gives 1 day, which leaves 3661.25: 3661 seconds and 250000 microseconds.
    const double days = std::trunc(x / 86400.0);
    // Must come before the casts to int, which are undefined for values out of range. NaN needs
    // the isfinite test, because each comparison with it is false.
    if (!std::isfinite(x) || std::fabs(days) > 999999999.0)
        throw std::overflow_error("time is out of the range of datetime.timedelta");
    const double rest = x - days * 86400.0;
    const double seconds = std::trunc(rest);
    const double microseconds = std::trunc((rest - seconds) * 1000000.0);
    // The parts may be negative: -1.5 arrives as 0 days, -1 second and -500000 microseconds, and
    // PyDelta_FromDSU normalises them.
    PyObject *delta =
        PyDelta_FromDSU(static_cast<int>(days), static_cast<int>(seconds), static_cast<int>(microseconds));
    if (!delta) throw nb::python_error();
    return nb::steal(delta);
}

// Solver timings are kept in milliseconds while progress times are in seconds, so this helper and
// SecondsToTimedelta must not be swapped.
nb::object MillisecondsToTimedelta(double ms) { return detail::ToTimedelta(libzel::Milliseconds(ms)); }

nb::object ParseStartTime(const std::string &text) {
    nb::object datetime = nb::module_::import_("datetime").attr("datetime");
    // The format demands a UTC offset, which makes the datetime timezone-aware. A text without an
    // offset, or with fractional seconds, raises ValueError when the property is read.
    return detail::CastToDatetime(datetime.attr("strptime")(nb::str(text.data(), text.size()), "%Y-%m-%dT%H:%M:%S%z"));
}

// A new list whose elements show the parent's records and keep it alive.
template <typename T>
nb::list ListOfViews(const std::vector<T> &items, nb::handle parent) {
    nb::list list;
    // Each element points into the vector without a copy. A binding that let the vector grow or be
    // replaced would leave views already handed out pointing at freed memory.
    for (const T &item : items) list.append(nb::cast(&item, nb::rv_policy::reference_internal, parent));
    return list;
}

// Gives the records their read-only properties. Plain values are copied out, while nested records
// are returned as references tied to the object they sit in, so reading a large result does not
// duplicate it.
void BindRecords(nb::class_<FujitsuDA4ClientProgress> &progress, nb::class_<FujitsuDA4ClientQuboSolution> &solution,
                 nb::class_<FujitsuDA4ClientSolverTiming> &timing,
                 nb::class_<FujitsuDA4ClientQuboSolutionList> &list, nb::class_<FujitsuDA4ClientResult> &result,
                 nb::class_<FujitsuDA4ClientCommonError> &error, nb::class_<FujitsuDA4ClientJobStatusInfo> &info) {
    progress.def_prop_ro("energy", [](const FujitsuDA4ClientProgress &r) { return r.energy; })
        .def_prop_ro("penalty_energy", [](const FujitsuDA4ClientProgress &r) { return r.penalty_energy; })
        .def_prop_ro("time", [](const FujitsuDA4ClientProgress &r) { return SecondsToTimedelta(r.time); },
                     nb::sig("def time(self, /) -> datetime.timedelta"));
    detail::BindRecordPrinting(progress, "FujitsuDA4Client.Progress");

    solution.def_prop_ro("energy", [](const FujitsuDA4ClientQuboSolution &r) { return r.energy; })
        .def_prop_ro("penalty_energy", [](const FujitsuDA4ClientQuboSolution &r) { return r.penalty_energy; })
        .def_prop_ro("frequency", [](const FujitsuDA4ClientQuboSolution &r) { return r.frequency; })
        .def_prop_ro(
            "configuration",
            [](const FujitsuDA4ClientQuboSolution &r) {
                // Built anew at each read: a change to the returned dictionary does not reach the
                // record.
                nb::dict dict;
                for (const auto &[key, value] : r.configuration)
                    dict[nb::str(key.data(), key.size())] = nb::bool_(value);
                return dict;
            },
            nb::sig("def configuration(self, /) -> dict[str, bool]"));
    detail::BindRecordPrinting(solution, "FujitsuDA4Client.QuboSolution");

    timing
        .def_prop_ro("solve_time",
                     [](const FujitsuDA4ClientSolverTiming &r) { return MillisecondsToTimedelta(r.solve_time); },
                     nb::sig("def solve_time(self, /) -> datetime.timedelta"))
        .def_prop_ro(
            "total_elapsed_time",
            [](const FujitsuDA4ClientSolverTiming &r) { return MillisecondsToTimedelta(r.total_elapsed_time); },
            nb::sig("def total_elapsed_time(self, /) -> datetime.timedelta"));
    detail::BindRecordPrinting(timing, "FujitsuDA4Client.SolverTiming");

    // Takes the Python object itself rather than a C++ reference, because ListOfViews needs it as
    // the owner that the elements keep alive.
    list.def_prop_ro(
            "progress",
            [](nb::handle self) {
                return ListOfViews(nb::cast<const FujitsuDA4ClientQuboSolutionList &>(self).progress, self);
            },
            nb::sig("def progress(self, /) -> list[FujitsuDA4Client.Progress]"))
        .def_prop_ro("result_status", [](const FujitsuDA4ClientQuboSolutionList &r) { return r.result_status; })
        .def_prop_ro(
            "solutions",
            [](nb::handle self) {
                return ListOfViews(nb::cast<const FujitsuDA4ClientQuboSolutionList &>(self).solutions, self);
            },
            nb::sig("def solutions(self, /) -> list[FujitsuDA4Client.QuboSolution]"))
        .def_prop_ro(
            "timing", [](FujitsuDA4ClientQuboSolutionList &r) -> FujitsuDA4ClientSolverTiming & { return r.timing; },
            nb::rv_policy::reference_internal);
    detail::BindRecordPrinting(list, "FujitsuDA4Client.QuboSolutionList");

    // The references form a chain: a solution keeps its list alive and the list keeps this result
    // alive, so Python may hold on to one solution and drop everything else.
    result
        .def_prop_ro(
            "qubo_solution",
            [](FujitsuDA4ClientResult &r) -> FujitsuDA4ClientQuboSolutionList & { return r.qubo_solution; },
            nb::rv_policy::reference_internal)
        .def_prop_ro("status", [](const FujitsuDA4ClientResult &r) { return r.status; })
        .def_prop_ro("message", [](const FujitsuDA4ClientResult &r) { return r.message; });
    detail::BindRecordPrinting(result, "FujitsuDA4Client.Result");

    // The three fields sit in the inner error object; the properties lift them up one level for
    // Python.
    error.def_prop_ro("code", [](const FujitsuDA4ClientCommonError &r) { return r.error.code; })
        .def_prop_ro("title", [](const FujitsuDA4ClientCommonError &r) { return r.error.title; })
        .def_prop_ro("message", [](const FujitsuDA4ClientCommonError &r) { return r.error.message; });
    // str() shows the inner error object alone; bound first, so it is the
    // overload that answers.
    error.def("__str__", [](const FujitsuDA4ClientCommonError &r) { return libzel::Format("{}", r.error); });
    detail::BindRecordPrinting(error, "FujitsuDA4Client.CommonError");

    // The start time is kept as text and parsed at each read, so a malformed one does not stop the
    // other fields from being read.
    info.def_prop_ro("job_id", [](const FujitsuDA4ClientJobStatusInfo &r) { return r.job_id; })
        .def_prop_ro("job_status", [](const FujitsuDA4ClientJobStatusInfo &r) { return r.job_status; })
        .def_prop_ro("start_time", [](const FujitsuDA4ClientJobStatusInfo &r) { return ParseStartTime(r.start_time); },
                     nb::sig("def start_time(self, /) -> datetime.datetime"));
    detail::BindRecordPrinting(info, "FujitsuDA4Client.JobStatusInfo");
}

void BindSettings(Client4 &cls) {
    const auto &shared = detail::client_docs;
    detail::BindSettingsTable(cls, detail::fujitsu_da_setting_help);
    // Returned by reference, so that `client.parameters.num_run = 4` changes this client; on a
    // copy the write would be lost. There is no setter, so the object cannot be replaced as a
    // whole.
    cls.def_prop_ro(
        "parameters", [](FujitsuDA4Client &c) -> FujitsuDA4ClientParameters & { return c.parameters; },
        nb::rv_policy::reference_internal, doc(shared.parameters));
    cls.def_prop_ro("version", [](const FujitsuDA4Client &c) { return std::string(c.version()); },
                    doc(shared.version_held));
    cls.def_prop_ro("acceptable_degrees", [](const FujitsuDA4Client &c) { return c.GetAcceptableDegrees(); },
                    doc(shared.acceptable_degrees));
}

// Every call works on its snapshot of the client, taken before anything
// else: another thread's write of a setting takes effect at the next call.
// A FujitsuDA3cClient's snapshot keeps its API version.
void BindJobMethods(Client4 &cls) {
    using detail::CallSnapshot;
    // The temporary snapshot lives until the full expression ends, which covers the whole request.
    cls.def("health_check", [](const FujitsuDA4Client &c) { return CallSnapshot(c).HealthCheck(); });
    cls.def("get_jobs", [](const FujitsuDA4Client &c) { return CallSnapshot(c).GetJobs(); });
    cls.def(
        "get_job_result",
        [](const FujitsuDA4Client &c, const std::string &job_id) { return CallSnapshot(c).GetJobResult(job_id); },
        nb::arg("job_id"));
    cls.def(
        "delete_job_result",
        [](const FujitsuDA4Client &c, const std::string &job_id) { return CallSnapshot(c).DeleteJobResult(job_id); },
        nb::arg("job_id"));
    cls.def(
        "cancel_job",
        [](const FujitsuDA4Client &c, const std::string &job_id) { return CallSnapshot(c).CancelJob(job_id); },
        nb::arg("job_id"));
    cls.def(
        "async_solve",
        [](const FujitsuDA4Client &c, std::shared_ptr<libzel::Poly> objective) {
            // Named here because the overloads with a constraint resolve their argument
            // afterwards, and the snapshot has to be taken before that. The shared_ptr keeps the
            // polynomial alive for the length of the call.
            const FujitsuDA4Client s = CallSnapshot(c);
            return s.AsyncSolve(*objective, libzel::ConstraintList{});
        },
        nb::arg("objective"));
    cls.def(
        "async_solve",
        [](const FujitsuDA4Client &c, const ConstraintArgument &constraint) {
            const FujitsuDA4Client s = CallSnapshot(c);
            // With only constraints given, an empty polynomial serves as the objective. The list
            // belongs to the temporary ResolvedConstraints, which lives until AsyncSolve returns;
            // a reference to the list kept past this statement would dangle.
            return s.AsyncSolve(libzel::Poly(), *detail::ResolvedConstraints(constraint).list);
        },
        nb::arg("constraint"));
    cls.def(
        "async_solve",
        [](const FujitsuDA4Client &c, std::shared_ptr<libzel::Poly> objective, const ConstraintArgument &constraint) {
            const FujitsuDA4Client s = CallSnapshot(c);
            return s.AsyncSolve(*objective, *detail::ResolvedConstraints(constraint).list);
        },
        nb::arg("objective"), nb::arg("constraint"));
}

// Six overloads: objective, constraint or both, each once for a real solve and once for a dry run.
// The type DryRunLiteral makes the choice, so a flag that is only known at run time never has to
// be tested in the body.
void BindSolve(Client4 &cls) {
    const auto &d = detail::client_docs;
    using detail::CallSnapshot;
    using libzel::Poly;
    // Each definition gets an argument object of its own from these two helpers, which keep the
    // name, the default True and the ban on implicit conversion the same in all six.
    auto retry = [] { return nb::arg("retry_after_delete").noconvert() = true; };
    auto remove = [] { return nb::arg("delete_after_solve").noconvert() = true; };
    // The three real solves give dry_run a default of False and the three dry runs give it none,
    // so leaving it out always means a real solve.
    cls.def(
        "solve",
        [](const FujitsuDA4Client &c, const ObjectiveArgument &objective, DryRunLiteral<false>, bool retry_after_delete,
           bool delete_after_solve) {
            const FujitsuDA4Client s = CallSnapshot(c);
            // A named local, because the polynomial is reached through it in the next statement.
            // It comes after the snapshot, so code that runs while the operand is resolved cannot
            // change the settings of this call.
            const detail::ResolvedObjective resolved(objective);
            return s.Solve(*resolved.poly, libzel::ConstraintList{}, false, retry_after_delete, delete_after_solve);
        },
        nb::arg("objective"), nb::arg("dry_run") = false, retry(), remove(), doc(d.fujitsu_solve_objective));
    cls.def(
        "solve",
        [](const FujitsuDA4Client &c, const ConstraintArgument &constraint, DryRunLiteral<false>,
           bool retry_after_delete, bool delete_after_solve) {
            const FujitsuDA4Client s = CallSnapshot(c);
            return s.Solve(Poly(), *detail::ResolvedConstraints(constraint).list, false, retry_after_delete,
                           delete_after_solve);
        },
        nb::arg("constraint"), nb::arg("dry_run") = false, retry(), remove(), doc(d.fujitsu_solve_constraint));
    cls.def(
        "solve",
        [](const FujitsuDA4Client &c, const ObjectiveArgument &objective, const ConstraintArgument &constraint,
           DryRunLiteral<false>, bool retry_after_delete, bool delete_after_solve) {
            const FujitsuDA4Client s = CallSnapshot(c);
            const detail::ResolvedObjective resolved(objective);
            // Objective and constraints are both resolved before Solve starts, and both holders
            // outlive it.
            return s.Solve(*resolved.poly, *detail::ResolvedConstraints(constraint).list, false, retry_after_delete,
                           delete_after_solve);
        },
        nb::arg("objective"), nb::arg("constraint"), nb::arg("dry_run") = false, retry(), remove(),
        doc(d.fujitsu_solve_objective_constraint));
    // The two flags are accepted but unnamed, as a dry run has no job to delete or retry. A caller
    // can thus add dry_run=True to an existing call without removing them. Returns None.
    cls.def(
        "solve",
        [](const FujitsuDA4Client &c, const ObjectiveArgument &objective, DryRunLiteral<true>, bool, bool) {
            const FujitsuDA4Client s = CallSnapshot(c);
            const detail::ResolvedObjective resolved(objective);
            s.SolveDryRun(*resolved.poly, libzel::ConstraintList{}, false);
        },
        nb::arg("objective"), nb::arg("dry_run"), retry(), remove(), doc(d.fujitsu_solve_objective_dry_run));
    cls.def(
        "solve",
        [](const FujitsuDA4Client &c, const ConstraintArgument &constraint, DryRunLiteral<true>, bool, bool) {
            const FujitsuDA4Client s = CallSnapshot(c);
            // As in the real solve, constraints alone go with an empty objective.
            s.SolveDryRun(Poly(), *detail::ResolvedConstraints(constraint).list, false);
        },
        nb::arg("constraint"), nb::arg("dry_run"), retry(), remove(), doc(d.fujitsu_solve_constraint));
    cls.def(
        "solve",
        [](const FujitsuDA4Client &c, const ObjectiveArgument &objective, const ConstraintArgument &constraint,
           DryRunLiteral<true>, bool, bool) {
            const FujitsuDA4Client s = CallSnapshot(c);
            const detail::ResolvedObjective resolved(objective);
            s.SolveDryRun(*resolved.poly, *detail::ResolvedConstraints(constraint).list, false);
        },
        nb::arg("objective"), nb::arg("constraint"), nb::arg("dry_run"), retry(), remove(),
        doc(d.fujitsu_solve_objective_constraint));
}

// The client prints under the name of its Python class, a subclass's included.
void BindClientPrinting(Client4 &cls) {
    // Read from the Python type at run time, so the functions bound once here print a
    // FujitsuDA3cClient under its own name.
    auto name = [](nb::handle self) { return nb::cast<std::string>(self.type().attr("__name__")); };
    cls.def("__str__", [](const FujitsuDA4Client &c) { return libzel::Format("{}", c); });
    // The text of str() in parentheses after the class name. It takes the Python object because
    // the name cannot be had from the C++ reference.
    cls.def("__repr__", [name](nb::handle self) {
        return libzel::Format("{}({})", name(self), nb::cast<const FujitsuDA4Client &>(self));
    });
    // The hook that IPython's pretty printer looks for; `cycle` is true when the object is already
    // being printed further out.
    cls.def(
        "_repr_pretty_",
        [name](nb::handle self, nb::handle printer, bool cycle) {
            detail::repr_pretty_record(printer, cycle, libzel::Format("{:p}", nb::cast<const FujitsuDA4Client &>(self)),
                                       libzel::detail::kRecordJsonIndent, name(self));
        },
        nb::arg(), nb::arg().noconvert());
}

// Instantiated for each class, because the placement new below must build the exact C++ type of
// the Python class. A constructor shared with the base would put a FujitsuDA4Client into a
// FujitsuDA3cClient's storage.
template <typename Client, typename Class>
void BindConstructors(Class &cls) {
    // Bound first, so a call without arguments takes this path and runs none of the setters below.
    cls.def(nb::init<>());
    cls.def(
        "__init__",
        [](Client *self, const std::string &token, const std::optional<std::string> &type_id, const std::string &url,
           const std::optional<std::string> &proxy) {
            // Written into a local first: a refused value leaves no half-built object.
            Client client;
            client.token.Set(token);
            client.type_id.Set(type_id);
            // An empty url means that none was given and keeps the address the client starts with.
            // The token is set even when empty.
            if (!url.empty()) client.url.Set(url);
            client.proxy.Set(proxy);
            // `self` is raw storage until this line, so the object is moved in by construction and
            // not by assignment.
            new (self) Client(std::move(client));
        },
        nb::arg("token") = "", nb::arg("type_id").none() = nb::none(), nb::arg("url") = "",
        nb::arg("proxy").none() = nb::none());
}

}  // namespace

void register_fujitsu_da_clients(nb::module_ &m) {
    const auto &d = detail::fujitsu_da_client_docs;
    // Created first because the nested classes need it as their scope. Every class is declared
    // before any property is bound, so a getter that returns another record finds its type
    // registered.
    Client4 client(m, "FujitsuDA4Client", d.da4_type);
    nb::class_<FujitsuDA4ClientProgress> progress(client, "Progress");
    nb::class_<FujitsuDA4ClientQuboSolution> solution(client, "QuboSolution");
    nb::class_<FujitsuDA4ClientSolverTiming> timing(client, "SolverTiming");
    nb::class_<FujitsuDA4ClientQuboSolutionList> list(client, "QuboSolutionList");
    detail::BindEnum(client, EnumDocs<FujitsuDA4ClientJobStatusEnum>{}, "JobStatus");
    nb::class_<FujitsuDA4ClientResult> result(client, "Result", d.result_type);
    // A second name for the same class object, so isinstance gives the same answer through either
    // name.
    client.attr("QuboResponse") = result;
    nb::class_<FujitsuDA4ClientCommonError> error(client, "CommonError");
    nb::class_<FujitsuDA4ClientJobStatusInfo> info(client, "JobStatusInfo");
    nb::class_<FujitsuDA4ClientParameters> parameters(client, "Parameters", d.parameters_type);

    BindRecords(progress, solution, timing, list, result, error, info);
    detail::BindSettingsTable(parameters, detail::fujitsu_da_parameter_help);
    detail::BindRecordPrinting(parameters, "FujitsuDA4Client.Parameters", detail::PrettyArguments::Positional);

    BindConstructors<FujitsuDA4Client>(client);
    BindSettings(client);
    BindJobMethods(client);
    BindSolve(client);
    BindClientPrinting(client);

    // Comes after the base class, which nanobind must already know. Methods, properties and nested
    // classes are inherited through Python; only the constructors are bound again.
    nb::class_<FujitsuDA3cClient, FujitsuDA4Client> da3c(m, "FujitsuDA3cClient", d.da3c_type);
    BindConstructors<FujitsuDA3cClient>(da3c);
}

}  // namespace vantrel
