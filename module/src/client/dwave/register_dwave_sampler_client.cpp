// DWaveSamplerClient with its nested Parameters and the enumeration
// Parameters.AnswerMode.
#include <nanobind/stl/map.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/variant.h>
#include <nanobind/stl/vector.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/call_snapshot.hpp"
#include "client/client_docs.hpp"
#include "client/dwave/dwave_client_binding.hpp"
#include "client/dwave/dwave_sampler_client.hpp"
#include "client/record_conversions.hpp"
#include "client/record_printing.hpp"
#include "client/settings_binder.hpp"
#include "enumeration/enum_argument.hpp"
#include "enumeration/enum_class.hpp"
#include "registration.hpp"
#include "solve/solve_arguments.hpp"

namespace nb = nanobind;

namespace vantrel {

// answer_mode takes a member or a name; an int is no answer mode.
template <>
inline constexpr bool kMemberValueAccepted<libzel::DWaveSamplerClientAnswerMode> = false;

}  // namespace vantrel

namespace vantrel::detail {

// answer_mode: a member, or its name in any letter case.
template <>
struct SettingConversion<std::optional<libzel::DWaveSamplerClientAnswerMode>> {
    using E = libzel::DWaveSamplerClientAnswerMode;
    using Arg = std::optional<MemberOrName<E>>;
    static constexpr bool accepts_none = true;
    // None clears the setting: the empty optional later adds no keyword argument to the request.
    // Anything else goes through ResolveOption, which makes a member out of a member or a name.
    static std::optional<E> FromArg(const Arg &arg) {
        if (!arg) return std::nullopt;
        return ResolveOption(*arg);
    }
    // Reads back as the member even when it was set by name.
    static std::optional<E> ToPython(const std::optional<E> &value) { return value; }
};

// A time in microseconds: a float (kept as it is), a datetime.timedelta, or
// a number; read back as a float.
template <>
struct SettingConversion<std::optional<libzel::Microseconds>> {
    using Arg = DurationArgIn<libzel::Microseconds>;
    static constexpr bool accepts_none = true;
    static std::optional<libzel::Microseconds> FromArg(const Arg &arg) { return arg.value; }
    // The count is handed out without rounding, so 20.5 reads back as 20.5; an unset time reads as
    // None.
    static std::optional<double> ToPython(const std::optional<libzel::Microseconds> &value) {
        return value ? std::optional<double>(value->count()) : std::nullopt;
    }
};

}  // namespace vantrel::detail

namespace vantrel {
namespace {

using libzel::DWaveSamplerClient;
using libzel::DWaveSamplerClientParameters;
using libzel::Microseconds;
using Client = nb::class_<DWaveSamplerClient, libzel::VantrelClientBase>;

// Getter and setter have separate texts because they deal in different types: a float comes out,
// while a timedelta may also go in.
const docstring kMicrosecondsGetter{.summary = "The value in microseconds. Fractional values are preserved."};
const docstring kMicrosecondsSetter{
    .summary = "A value in microseconds, or a `datetime.timedelta`. Note that `datetime.timedelta` cannot represent "
               "a fraction of a microsecond."};

// A time in microseconds, with a help text of its own on each side.
template <typename Row>
void RegisterMicrosecondProperty(nb::class_<DWaveSamplerClientParameters> &cls, const Row &row) {
    using Conversion = detail::SettingConversion<std::optional<Microseconds>>;
    // def_prop_rw wants a C string, so the row's name is first copied into a string that ends in a
    // null character.
    const char *name = detail::KeepText(std::string(row.name));
    // Reading gives a float or None while writing takes more types, so one shared signature would
    // be wrong for one side.
    const auto signatures = detail::ConversionSignatures<Conversion, std::optional<Microseconds>>();
    // Both lambdas capture the row by value: they live as long as the Python class, far beyond the
    // loop that passes the row in by reference.
    cls.def_prop_rw(
        name, [row](const DWaveSamplerClientParameters &p) { return Conversion::ToPython(row.Get(p.settings())); },
        [row](DWaveSamplerClientParameters &p, const Conversion::Arg &value) {
            p.SetSetting(row, Conversion::FromArg(value));
        },
        nb::for_getter(nb::sig(signatures.getter)), nb::for_setter(nb::sig(signatures.setter)),
        nb::for_getter(doc(kMicrosecondsGetter)), nb::for_setter(doc(kMicrosecondsSetter)),
        nb::for_setter(nb::arg().none()));
}

void BindParameters(nb::class_<DWaveSamplerClientParameters> &cls) {
    using Values = libzel::DWaveSamplerClientParameterValues;
    using OptionalMicroseconds = std::optional<Microseconds>;
    // Two passes over one table with opposite conditions: each row is bound exactly once, and the
    // time settings come after the others. A new row of another type needs no change here.
    libzel::ForEachSetting<Values>([&](const auto &row) {
        if constexpr (!std::is_same_v<typename std::decay_t<decltype(row)>::Type, OptionalMicroseconds>)
            detail::DefSettingRow(cls, row, nullptr);
    });
    // The branch has to be `if constexpr`: RegisterMicrosecondProperty stores an optional of
    // Microseconds, which would not compile for rows of other types.
    libzel::ForEachSetting<Values>([&](const auto &row) {
        if constexpr (std::is_same_v<typename std::decay_t<decltype(row)>::Type, OptionalMicroseconds>)
            RegisterMicrosecondProperty(cls, row);
    });
    cls.def(nb::init<>());
    detail::BindRecordPrinting(cls, "DWaveSamplerClient.Parameters", detail::PrettyArguments::Positional);
}

void BindSolve(Client &cls) {
    const auto &d = detail::client_docs;
    // nanobind tries overloads in the order they are bound. This one gives dry_run a default, so a
    // plain solve(objective) lands here; the dry-run overload below has no default and answers
    // only when True is passed.
    cls.def(
        "solve",
        [](const DWaveSamplerClient &client, const libzel::Poly &objective, DryRunLiteral<false>) {
            // The polynomial comes straight from the user, so `prechecked` is false and the model
            // checks run; the solve road passes true for its embedded polynomial. The sample set
            // is returned as a new reference, so it outlives the temporary result that held it.
            return detail::CallSnapshot(client).Solve(objective, false)->sampleset;
        },
        nb::arg("objective"), nb::arg("dry_run") = false,
        nb::sig("def solve(self, objective: vantrel.Poly, dry_run: typing.Literal[False] = False) -> "
                "dimod.sampleset.SampleSet"),
        doc(d.solve_objective));
    cls.def(
        "solve",
        [](const DWaveSamplerClient &client, const libzel::Poly &objective, DryRunLiteral<true>) {
            // Raises the same model errors as a real solve, because it runs the same check, and
            // returns None.
            detail::CallSnapshot(client).SolveDryRun(objective, false);
        },
        nb::arg("objective"), nb::arg("dry_run"), doc(d.solve_objective_dry_run));
}

}  // namespace

void register_dwave_sampler_client(nb::module_ &m) {
    // nanobind cannot create a class whose C++ base it does not know, so VantrelClientBase must be
    // registered before this function runs.
    Client client(m, "DWaveSamplerClient", nb::type_slots(detail::dwave_client_slots<DWaveSamplerClient>));
    nb::class_<DWaveSamplerClientParameters> parameters(client, "Parameters",
                                                         "Parameters that the client sends with every request.");
    // AnswerMode is nested in Parameters, which is itself nested in the client, so the three are
    // created from the outside in, and before the parameter that takes the enumeration is bound.
    detail::BindEnum(parameters, EnumDocs<libzel::DWaveSamplerClientAnswerMode>{}, "AnswerMode");
    BindParameters(parameters);

    detail::BindDWaveInit(client);
    detail::BindDWaveSettings(client);
    detail::BindDWaveQueries(client);
    client.def_prop_ro(
        "acceptable_degrees", [](const DWaveSamplerClient &c) { return c.GetAcceptableDegrees(); },
        doc(detail::client_docs.acceptable_degrees));
    BindSolve(client);
    // Reading this property can be slow, since GetGraph may have to build a sampler. The snapshot
    // keeps the solver settings fixed while that Python code runs.
    client.def_prop_ro("graph", [](const DWaveSamplerClient &c) {
        return detail::CallOnSnapshot(c, [](const DWaveSamplerClient &snapshot) { return snapshot.GetGraph(); });
    });
    detail::BindRecordPrinting(client, "DWaveSamplerClient", detail::PrettyArguments::Positional);
}

}  // namespace vantrel
