// GurobiClient with its nested Parameters, Result and
// Result.OptimizationStatusCode.
#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <string>

#include "client/call_snapshot.hpp"
#include "client/client_docs.hpp"
#include "client/gurobi/gurobi_conversions.hpp"
#include "client/gurobi/gurobi_docs.hpp"
#include "client/record_conversions.hpp"
#include "client/record_printing.hpp"
#include "client/settings_binder.hpp"
#include "client/solve_operands.hpp"
#include "enumeration/enum_class.hpp"
#include "client/solve_forms.hpp"
#include "libzel/client/gurobi/gurobi_format.hpp"
#include "libzel/client/gurobi/gurobi_library.hpp"
#include "model/model_arguments.hpp"
#include "registration.hpp"
#include "result/timedelta.hpp"
#include "solve/solve_arguments.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

using libzel::GurobiClient;
using libzel::GurobiClientParameters;
using libzel::GurobiClientResult;
using libzel::GurobiParameterKind;
using Status = gurobi::OptimizationStatusCode;

// The Python form of each parameter kind: the setter's argument (None
// unsets) and the getter's value, and the signatures of both. The setter's
// shows the argument without None, as every unsettable property of the
// client does.
template <GurobiParameterKind K>
struct ParameterKind;

// Serves the kinds whose Python value and stored value have the same C++ type. T must be one of
// the alternatives of GurobiParameterValue, or std::get_if does not compile.
template <typename T>
struct PlainParameter {
    using Stored = T;
    using Arg = std::optional<T>;
    // An unset parameter holds std::monostate, so get_if gives null and the property reads as
    // None. A value of another alternative also reads as None instead of raising.
    static std::optional<T> ToPython(const libzel::GurobiParameterValue &value) {
        if (const T *v = std::get_if<T>(&value)) return *v;
        return std::nullopt;
    }
    // None becomes std::monostate, the unset state. A zero, False or empty string is still a set
    // value: 0 is stored as an int and reads back as 0, not None.
    static libzel::GurobiParameterValue FromArg(const Arg &arg) {
        if (!arg) return std::monostate{};
        return *arg;
    }
};

template <>
struct ParameterKind<GurobiParameterKind::Flag> : PlainParameter<bool> {
    static constexpr const char *getter = "def (self) -> bool | None";
    static constexpr const char *setter = "def (self, arg: bool, /) -> None";
};
template <>
struct ParameterKind<GurobiParameterKind::Integer> : PlainParameter<int> {
    static constexpr const char *getter = "def (self) -> int | None";
    static constexpr const char *setter = "def (self, arg: int, /) -> None";
};
template <>
struct ParameterKind<GurobiParameterKind::Real> : PlainParameter<double> {
    static constexpr const char *getter = "def (self) -> float | None";
    static constexpr const char *setter = "def (self, arg: float, /) -> None";
};
template <>
struct ParameterKind<GurobiParameterKind::Text> : PlainParameter<std::string> {
    static constexpr const char *getter = "def (self) -> str | None";
    static constexpr const char *setter = "def (self, arg: str, /) -> None";
};
// The setter and getter signatures differ because the path caster of nanobind accepts a str or any
// os.PathLike but hands back a pathlib.Path.
template <>
struct ParameterKind<GurobiParameterKind::Path> : PlainParameter<std::filesystem::path> {
    static constexpr const char *getter = "def (self) -> pathlib.Path | None";
    static constexpr const char *setter = "def (self, arg: str | os.PathLike, /) -> None";
};

// Seconds in the record; the library judges the value.
template <>
struct ParameterKind<GurobiParameterKind::Duration> {
    static constexpr const char *getter = "def (self) -> datetime.timedelta | None";
    static constexpr const char *setter = "def (self, arg: float | datetime.timedelta, /) -> None";
    using Arg = SecondsArg;
    // Returns a Python object and not an optional, because the timedelta is built here. A stored
    // 90.0 reads back as one minute and thirty seconds, even if it was set as a plain number.
    static nb::object ToPython(const libzel::GurobiParameterValue &value) {
        // Split from the seconds themselves: 10.1 s is 10 s 99999 us.
        if (const double *seconds = std::get_if<double>(&value))
            return detail::ToTimedelta(std::chrono::duration<double>{*seconds});
        return nb::none();
    }
    // The caster of SecondsArg has already reduced every accepted form to seconds:
    // timedelta(minutes=1, seconds=30) arrives as 90000000 microseconds / 1000000.0 = 90.0 and is
    // stored as that double.
    static libzel::GurobiParameterValue FromArg(const Arg &arg) {
        if (!arg.seconds) return std::monostate{};
        return *arg.seconds;
    }
};

// copy.copy and copy.deepcopy: a record of its own, never shared.
template <typename Record, typename... Options>
void BindCopy(nb::class_<Record, Options...> &cls) {
    // Both return a new record by value, which nanobind moves into a new Python object. The memo
    // parameter is unused but must stay, since copy.deepcopy passes its memo dictionary to
    // __deepcopy__.
    cls.def("__copy__", [](const Record &r) { return Record(r); })
        .def("__deepcopy__", [](const Record &r, nb::handle) { return Record(r); }, nb::arg("memo"));
}

// Binds one row of the parameter table as a property. K must be the kind of that row: with another
// kind the getter would look for the wrong alternative and read a set value as None.
template <GurobiParameterKind K>
void BindParameter(nb::class_<GurobiClientParameters> &cls, std::size_t index) {
    using Kind = ParameterKind<K>;
    // One index serves the Python names, the kinds and the values array of the record, so all
    // three must keep the same order.
    const char *name = detail::KeepText(libzel::GurobiPythonNames()[index]);
    // The lambdas capture the index by value because they outlive the loop that calls this
    // function. The none() annotation lets None through to the setter, where FromArg turns it into
    // the unset state.
    cls.def_prop_rw(
        name, [index](const GurobiClientParameters &p) { return Kind::ToPython(p.values[index]); },
        [index](GurobiClientParameters &p, const typename Kind::Arg &value) { p.values[index] = Kind::FromArg(value); },
        nb::for_getter(nb::sig(Kind::getter)), nb::for_setter(nb::sig(Kind::setter)),
        nb::for_setter(nb::arg().none()));
}

// Turns the kind, known only at run time from the table, into the template argument that
// BindParameter needs. A new kind needs a ParameterKind specialization and a case here; without
// the case its rows would get no property, and nothing would report it at run time.
void BindParameters(nb::class_<GurobiClientParameters> &cls) {
    for (std::size_t i = 0; i < libzel::kGurobiParameterCount; ++i) {
        switch (libzel::kGurobiParameters[i].kind) {
            case GurobiParameterKind::Flag: BindParameter<GurobiParameterKind::Flag>(cls, i); break;
            case GurobiParameterKind::Integer: BindParameter<GurobiParameterKind::Integer>(cls, i); break;
            case GurobiParameterKind::Real: BindParameter<GurobiParameterKind::Real>(cls, i); break;
            case GurobiParameterKind::Duration: BindParameter<GurobiParameterKind::Duration>(cls, i); break;
            case GurobiParameterKind::Text: BindParameter<GurobiParameterKind::Text>(cls, i); break;
            case GurobiParameterKind::Path: BindParameter<GurobiParameterKind::Path>(cls, i); break;
        }
    }
    BindCopy(cls);
    detail::BindRecordPrinting(cls, "GurobiClient.Parameters", detail::PrettyArguments::Positional);
}

// Used for durations that the result stores as plain seconds: 2.5 becomes a timedelta of 2 seconds
// and 500000 microseconds.
nb::object Seconds(double seconds) { return detail::ToTimedelta(std::chrono::duration<double>{seconds}); }

// Every property is read-only. Small values are returned as copies, while the arrays of doubles
// are views into the result, so the vectors must not be resized or replaced while Python can hold
// an array.
void BindResult(nb::class_<GurobiClientResult> &cls) {
    using R = GurobiClientResult;
    cls.def_prop_ro("status", [](const R &r) { return r.status; })
        .def_prop_ro("runtime", [](const R &r) { return Seconds(r.runtime); },
                     nb::sig("def (self) -> datetime.timedelta"));
    // The member pointer is a generic parameter because the fields differ in type. It is captured
    // by value, since the getter lives on after BindResult returns, and the getter returns a copy
    // of the field.
    auto scalar = [&cls](const char *name, auto member) {
        cls.def_prop_ro(name, [member](const R &r) { return r.*member; });
    };
    scalar("obj_val", &R::obj_val);
    scalar("obj_bound", &R::obj_bound);
    scalar("obj_bound_c", &R::obj_bound_c);
    scalar("mip_gap", &R::mip_gap);
    scalar("int_vio", &R::int_vio);
    scalar("bound_vio", &R::bound_vio);
    scalar("constr_vio", &R::constr_vio);
    scalar("iter_count", &R::iter_count);
    scalar("bar_iter_count", &R::bar_iter_count);
    scalar("node_count", &R::node_count);
    scalar("farkas_proof", &R::farkas_proof);
    scalar("sol_count", &R::sol_count);
    scalar("pool_obj_bound", &R::pool_obj_bound);
    // Views of the result's own vectors that keep the result alive.
    auto vector = [&cls](const char *name, std::optional<std::vector<double>> R::*member) {
        cls.def_prop_ro(
            name,
            [member](const R &r) -> nb::object {
                // None means that the field is absent; a vector that is present but empty still
                // goes on to become an array.
                if (!(r.*member)) return nb::none();
                // nb::find looks up the Python object that already wraps this result and passes it
                // as the owner of the array. So an array taken from x stays valid after the caller
                // drops the result itself.
                return nb::cast(detail::VectorToNdarray<double>(*(r.*member), nb::find(&r)));
            },
            nb::sig("def (self) -> numpy.ndarray[dtype=float64, writable=False] | None"));
    };
    vector("pool_obj_val", &R::pool_obj_val);
    // Returned by value, unlike the arrays around it, so changing what Python receives leaves the
    // result as it was.
    cls.def_prop_ro("var_names", [](const R &r) { return r.var_names; });
    vector("x", &R::x);
    cls.def_prop_ro(
           "xn",
           [](const R &r) -> nb::object {
               if (!r.xn) return nb::none();
               // The list is new on each read, but its arrays are views. Appending to the list
               // does not alter the result.
               nb::list list;
               // All the arrays share this one owner, so keeping a single solution keeps the whole
               // result alive.
               const nb::handle owner = nb::find(&r);
               for (const auto &solution : *r.xn) list.append(detail::VectorToNdarray<double>(solution, owner));
               return list;
           },
           nb::sig("def (self) -> list[numpy.ndarray[dtype=float64, writable=False]] | None"))
        .def_prop_ro(
            "time_stamps",
            [](const R &r) {
                nb::list list;
                // The second element of each pair counts milliseconds: (12.5, 1500) becomes (12.5,
                // timedelta(seconds=1.5)). With no entries the property is an empty list, not
                // None.
                for (const auto &[objective, ms] : r.time_stamps)
                    list.append(nb::make_tuple(objective, detail::ToTimedelta(libzel::Milliseconds{ms})));
                return list;
            },
            nb::sig("def (self) -> list[tuple[float, datetime.timedelta]]"));
    BindCopy(cls);
    detail::BindRecordPrinting(cls, "GurobiClient.Result", detail::PrettyArguments::Positional);
}

using libzel::ConstraintList;
using libzel::Poly;
using detail::ResolvedConstraints;
using detail::ResolvedObjective;

void BindSolve(nb::class_<GurobiClient, libzel::VantrelClientBase> &cls) {
    const auto &d = detail::GurobiDocs();
    const auto &shared = detail::client_docs;
    // The help texts are matched to the solve forms by position. Only the first is Gurobi's own;
    // the other three are the shared client texts.
    detail::BindSolveForms(cls,
                           {d.solve_objective, shared.solve_objective_dry_run, shared.solve_constraint,
                            shared.solve_objective_constraint},
                           [](const GurobiClient &c, const Poly &objective, const ConstraintList &constraints) {
                               return c.Solve(objective, constraints, false);
                           });

    // Each form works on the call's snapshot of the client.
    cls.def("tune", [](const GurobiClient &client, const ObjectiveArgument &objective) {
        const GurobiClient c = detail::CallSnapshot(client);
        // The temporary ResolvedObjective lives until the end of this statement, so the polynomial
        // it points to stays valid for the whole Tune call.
        c.Tune(*ResolvedObjective(objective).poly, ConstraintList{});
    }, nb::arg("objective"));
    // Overloads are tried in the order they are defined, so a single positional argument reaches
    // this form only if it does not convert to an objective. The keyword constraint= selects it
    // directly.
    cls.def("tune", [](const GurobiClient &client, const ConstraintArgument &constraint) {
        const GurobiClient c = detail::CallSnapshot(client);
        // With no objective given, a default-constructed polynomial takes its place.
        c.Tune(Poly(), *ResolvedConstraints(constraint).list);
    }, nb::arg("constraint"));
    cls.def("tune", [](const GurobiClient &client, const ObjectiveArgument &objective,
                       const ConstraintArgument &constraint) {
        const GurobiClient c = detail::CallSnapshot(client);
        // Naming this object fixes the order: the objective is resolved before the constraint. As
        // two arguments of one call, they could be resolved in either order.
        const ResolvedObjective resolved(objective);
        c.Tune(*resolved.poly, *ResolvedConstraints(constraint).list);
    }, nb::arg("objective"), nb::arg("constraint"));
}

}  // namespace

// The order matters: nanobind needs the base class VantrelClientBase registered before this runs,
// and Parameters, Result and the status enum need their enclosing class to exist as their scope.
void register_gurobi_client(nb::module_ &m) {
    const auto &d = detail::GurobiDocs();
    const auto &shared = detail::client_docs;
    nb::class_<GurobiClient, libzel::VantrelClientBase> client(m, "GurobiClient", d.client_type);
    nb::class_<GurobiClientParameters> parameters(client, "Parameters", d.parameters_type);
    nb::class_<GurobiClientResult> result(client, "Result", d.result_type);
    detail::BindEnum(result, EnumDocs<Status>{}, "OptimizationStatusCode");

    BindParameters(parameters);
    BindResult(result);

    client.def(nb::init<>());
    client.def(
        "__init__",
        [](GurobiClient *self, const std::string &library_path) {
            // nanobind hands over raw storage, so the client is constructed in place before its
            // setting can be assigned.
            new (self) GurobiClient();
            try {
                self->library_path.Set(library_path);
            } catch (...) {
                // If Set throws, nanobind treats the object as never constructed and does not
                // destroy it, so the finished client must be destroyed here before the exception
                // goes on to Python.
                self->~GurobiClient();
                throw;
            }
        },
        nb::arg("library_path"));
    detail::BindSettingsTable(client, detail::gurobi_setting_help);
    // Returns a reference into the client, so assigning to a field of client.parameters changes
    // the client itself. The policy also keeps the client alive while Python holds the parameters.
    client.def_prop_ro(
        "parameters", [](GurobiClient &c) -> GurobiClientParameters & { return c.parameters; },
        nb::rv_policy::reference_internal, doc(shared.parameters));
    // Runs on a snapshot, as the tune forms do, whereas acceptable_degrees below asks the client
    // directly.
    client.def_prop_ro("version", [](const GurobiClient &c) { return detail::CallSnapshot(c).GetVersion(); });
    client.def_prop_ro("acceptable_degrees", [](const GurobiClient &c) { return c.GetAcceptableDegrees(); },
                       doc(shared.acceptable_degrees));
    BindSolve(client);
    // A copied client has its own values and loads its own library; a call's
    // snapshot shares the library (CallSnapshot).
    BindCopy(client);
    detail::BindRecordPrinting(client, "GurobiClient", detail::PrettyArguments::Positional);
}

}  // namespace vantrel

