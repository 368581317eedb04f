// LeapHybridSamplerClient and LeapHybridCQMSamplerClient, each with its
// nested Parameters.
#include <nanobind/nanobind.h>

#include "client/call_snapshot.hpp"
#include "client/client_docs.hpp"
#include "client/dwave/dwave_client_binding.hpp"
#include "client/leap/leap_hybrid_clients.hpp"
#include "client/leap/leap_hybrid_parameters_binder.hpp"
#include "client/record_printing.hpp"
#include "client/solve_forms.hpp"
#include "client/solve_operands.hpp"
#include "libzel/client/leap/leap_hybrid_checks.hpp"
#include "libzel/format.hpp"
#include "model/model_arguments.hpp"
#include "registration.hpp"
#include "solve/solve_arguments.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

using libzel::LeapHybridCQMSamplerClient;
using libzel::LeapHybridSamplerClient;

// The sample set that a real solve returns, under dimod's class name in signatures.
class SampleSetObject : public nb::object {
    // Returns true for every object: the class only labels a value in signatures, so the code that
    // produces the value answers for its real type.
    static bool IsObject(PyObject *) { return true; }

  public:
    NB_OBJECT_DEFAULT(SampleSetObject, object, "dimod.sampleset.SampleSet", IsObject)
};

SampleSetObject AsSampleSet(nb::object sampleset) { return nb::borrow<SampleSetObject>(sampleset); }

// The members every hybrid client binds before its solve forms.
template <typename Client>
nb::class_<Client, libzel::VantrelClientBase> BindHybridClass(nb::module_ &m, auto &&acceptable_degrees) {
    constexpr const char *name = Client::Traits::class_name;
    nb::class_<Client, libzel::VantrelClientBase> cls(m, name, nb::type_slots(detail::dwave_client_slots<Client>));
    // Index comes from the client's own traits, which ties the nested class to the parameters type
    // that client uses. The returned binding can be dropped, since constructing it already
    // attached the class to cls as Parameters.
    detail::BindLeapHybridParameters<Client::Traits::Parameters::index>(
        cls, detail::KeepText(libzel::Format("{}.Parameters", name)));
    detail::BindDWaveInit(cls);
    detail::BindDWaveSettings(cls);
    detail::BindDWaveQueries(cls);
    // The getter ignores its instance: the degrees depend on the client class alone, through the
    // function each registration passes in, and are asked for anew at every read.
    cls.def_prop_ro(
        "acceptable_degrees", [acceptable_degrees](const Client &) { return acceptable_degrees(); },
        doc(detail::client_docs.acceptable_degrees));
    return cls;
}

}  // namespace

void register_leap_hybrid_sampler_client(nb::module_ &m) {
    auto cls = BindHybridClass<LeapHybridSamplerClient>(m, libzel::detail::GetHybridAcceptableDegrees);
    const auto &d = detail::client_docs;
    // nanobind tries overloads in the order they are defined. Only this one gives dry_run a
    // default, so solve(objective) lands here, while the dry-run form below needs the flag spelled
    // out.
    cls.def(
        "solve",
        [](const LeapHybridSamplerClient &client, const ObjectiveArgument &objective, DryRunLiteral<false>) {
            const LeapHybridSamplerClient c = detail::CallSnapshot(client);
            // The ResolvedObjective temporary lives until the end of the full expression, so
            // whatever it holds for poly lasts throughout Solve. Keeping just the pointer in a
            // variable would let it outlive its holder.
            return AsSampleSet(c.Solve(*detail::ResolvedObjective(objective).poly, false).sampleset);
        },
        nb::arg("objective"), nb::arg("dry_run") = false, doc(d.solve_objective));
    cls.def(
        "solve",
        [](const LeapHybridSamplerClient &client, const ObjectiveArgument &objective, DryRunLiteral<true>) {
            const LeapHybridSamplerClient c = detail::CallSnapshot(client);
            c.SolveDryRun(*detail::ResolvedObjective(objective).poly, false);
        },
        nb::arg("objective"), nb::arg("dry_run"), doc(d.solve_objective_dry_run));
    // This literal is separate from Traits::class_name, which names the Python class and its
    // Parameters, so a rename has to cover both or repr() shows another name.
    detail::BindRecordPrinting(cls, "LeapHybridSamplerClient", detail::PrettyArguments::Positional);
}

void register_leap_hybrid_cqm_sampler_client(nb::module_ &m) {
    auto cls = BindHybridClass<LeapHybridCQMSamplerClient>(m, libzel::detail::GetConstrainedModelAcceptableDegrees);
    const auto &d = detail::client_docs;
    // The argument list picks the call: an objective alone goes to SolveObjective, an objective
    // with constraints to Solve. Both return the labelled sample set.
    struct Solve {
        SampleSetObject operator()(const LeapHybridCQMSamplerClient &c, const libzel::Poly &objective) const {
            return AsSampleSet(c.SolveObjective(objective).sampleset);
        }
        SampleSetObject operator()(const LeapHybridCQMSamplerClient &c, const libzel::Poly &objective,
                                   const libzel::ConstraintList &constraints) const {
            return AsSampleSet(c.Solve(objective, constraints, false).sampleset);
        }
    };
    detail::BindSolveForms(cls,
                           {.objective = d.solve_objective,
                            .objective_dry_run = d.solve_objective_dry_run,
                            .constraint = d.solve_constraint,
                            .objective_constraint = d.solve_objective_constraint},
                           Solve{});
    detail::BindRecordPrinting(cls, "LeapHybridCQMSamplerClient", detail::PrettyArguments::Positional);
}

}  // namespace vantrel
