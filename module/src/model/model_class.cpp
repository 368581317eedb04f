// The Python class Model. Objectives and constraints are shared with the
// Python objects they come from: a model built from a Poly holds that very
// polynomial, and its constraints are the given Constraint objects.
#include <nanobind/stl/pair.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "libzel/constraint/format_constraint.hpp"
#include "libzel/conversion/convert_model.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/format_poly.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/log.hpp"
#include "model/conversion_arguments.hpp"
#include "model/model_arguments.hpp"
#include "model/model_bindings.hpp"
#include "model/model_docs.hpp"
#include "variable/variable.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::ConstraintList;
using libzel::Model;
using libzel::Poly;
using ModelObject = nb::typed<nb::object, Model>;

// Conversion is off, so the reference is to the model inside the Python object and not to a
// temporary. It is valid only while that object lives.
Model &ValueOf(nb::handle self) { return nb::cast<Model &>(self, false); }

// Relies on the ModelOperand caster having set exactly one of the three pointers: the list is what
// remains and is dereferenced without a test. A default-made operand would dereference null here.
Model Add(const Model &m, const ModelOperand &x) {
    if (x.poly) return m + *x.poly;
    if (x.constraints.constraint) return m + x.constraints.constraint;
    return m + *x.constraints.list;
}

// Has the same three cases as Add but changes the given model. A new kind of operand needs a
// branch in both.
void AddInPlace(Model &m, const ModelOperand &x) {
    if (x.poly) {
        m += *x.poly;
    } else if (x.constraints.constraint) {
        m += x.constraints.constraint;
    } else {
        m += *x.constraints.list;
    }
}

// The records are read in the same stretch as the penalty builds: their
// warnings' Python code may add variables, which moves the records.
std::vector<VariableWrapper> Variables(const Model &m, bool with_penalty) {
    return libzel::RunHoldingMessages([&] {
        // These pointers are good only until the records move, so they must not leave this lambda.
        const std::vector<const libzel::VariableRecord *> records = m.GetVariables(with_penalty);
        std::vector<VariableWrapper> out;
        if (records.empty()) return out;
        // Each wrapper gets the ID and a share of the allocator, never the record pointer, so the
        // result does not depend on where the records lie later.
        const std::shared_ptr<libzel::VariableAllocator> allocator = m.GetAllocator();
        out.reserve(records.size());
        for (const auto *r : records) out.push_back({r->id, allocator});
        return out;
    });
}

// A new objective and a new copy of every constraint object, so in-place
// changes and weights on either model never reach the other.
Model Copy(const Model &m) {
    // The objective is dereferenced to copy the polynomial; passing the pointer on would leave
    // both models with the same one. This needs a model that always has an objective, which is why
    // the constructor from constraints alone supplies an empty Poly.
    return Model(std::make_shared<Poly>(*m.objective()), libzel::DeepCopy(m.constraints()));
}

using IntegerOption = ConversionOption<libzel::IntegerEncodingMethod>;
using RealOption = ConversionOption<libzel::RealEncodingMethod>;
using QuadratizationOption = ConversionOption<libzel::QuadratizationMethod>;

// The options are resolved in the order integer, real, quadratization, so
// the first wrong name is the one reported.
std::pair<Model, libzel::IntermediateMapping> ToIntermediateModel(const Model &m,
                                                                  const libzel::AcceptableDegrees &degrees,
                                                                  const IntegerOption &integer_encoding_method,
                                                                  const RealOption &real_encoding_method,
                                                                  const QuadratizationOption &quadratization_method,
                                                                  double substitution_multiplier) {
    libzel::ConversionOptions options;
    // Each option arrives as a member or a name, and a name is looked up only here, after the
    // overload has been chosen.
    options.integer_encoding_method = ResolveOption(integer_encoding_method);
    options.real_encoding_method = ResolveOption(real_encoding_method);
    options.quadratization_method = ResolveOption(quadratization_method);
    // Passed on as given, with no range check at this point.
    options.substitution_multiplier = substitution_multiplier;
    return libzel::ConvertModel(m, degrees, options);
}

// nanobind tries overloads in the order they are defined, so a single positional argument is tried
// as an objective before it is tried as a constraint. A keyword picks directly:
// Model(constraint=c) can only match the third.
void BindConstructors(nb::class_<Model> &cls) {
    const ModelDocs &d = model_docs;
    cls.def(nb::init<>(), doc(d.init_empty));
    cls.def(
        "__init__",
        [](Model *self, const ObjectiveArgument &objective) {
            // A Poly is held as the same object, so a later in-place change to it shows in the
            // model; a Matrix gives a new polynomial.
            new (self) Model(objective.Resolve(), ConstraintList{});
        },
        nb::arg("objective"), doc(d.init_objective));
    cls.def(
        "__init__",
        [](Model *self, const ConstraintArgument &constraint) {
            // The new Poly belongs to this model alone, so later additions to the objective touch
            // no other object.
            new (self) Model(constraint.MakeModel(std::make_shared<Poly>()));
        },
        nb::arg("constraint"), doc(d.init_constraint));
    cls.def(
        "__init__",
        [](Model *self, const ObjectiveArgument &objective, const ConstraintArgument &constraint) {
            // The objective is resolved first, so a failing matrix conversion leaves nothing
            // constructed in self.
            new (self) Model(constraint.MakeModel(objective.Resolve()));
        },
        nb::arg("objective"), nb::arg("constraint"), doc(d.init_objective_constraint));
}

void BindOperators(nb::class_<Model> &cls) {
    const ModelDocs &d = model_docs;
    // With nb::is_operator an operand of another type yields NotImplemented and not a TypeError.
    // Python then falls back to identity, so model == 3 is False, which is why the signature
    // admits any object.
    cls.def("__eq__", [](const Model &a, const Model &b) { return a == b; }, nb::is_operator(),
            nb::sig("def __eq__(self, arg: object, /) -> bool"), doc(d.eq));
    cls.def("__ne__", [](const Model &a, const Model &b) { return !(a == b); }, nb::is_operator(),
            nb::sig("def __ne__(self, arg: object, /) -> bool"), doc(d.ne));
    // Takes and returns the Python object itself, so after m += x the name m still refers to the
    // same object and its other holders see the change.
    cls.def(
        "__iadd__",
        [](ModelObject self, const ModelOperand &x) -> nb::typed<nb::object, Model> {
            AddInPlace(ValueOf(self), x);
            return self;
        },
        nb::is_operator(), doc(d.iadd));
    // The model's objective stays the left summand in both orders.
    cls.def("__add__", &Add, nb::is_operator(), doc(d.add));
    // Python calls this for p + m once the left operand has declined. The model arrives as the
    // first argument here too, so Add serves unchanged.
    cls.def("__radd__", &Add, nb::is_operator(), doc(d.add));
    cls.def(
        "__isub__",
        [](ModelObject self, const Poly &p) -> nb::typed<nb::object, Model> {
            ValueOf(self) -= p;
            return self;
        },
        nb::is_operator(), doc(d.isub));
    // Only a polynomial can be subtracted, and no __rsub__ is bound, so this class gives p - m no
    // meaning.
    cls.def("__sub__", [](const Model &m, const Poly &p) { return m - p; }, nb::is_operator(), doc(d.sub));
}

void BindMembers(nb::class_<Model> &cls) {
    const ModelDocs &d = model_docs;
    // The getter hands out the shared polynomial, so an in-place change to model.objective changes
    // the model. The setter takes the same forms as the constructor.
    cls.def_prop_rw(
        "objective", [](const Model &m) { return m.objective(); },
        [](Model &m, const ObjectiveArgument &objective) { m.set_objective(objective.Resolve()); },
        doc(d.objective));
    // The getter refers to the list inside the model and keeps the model alive as long as the list
    // is in use. The setter first makes a separate list, so later changes to the assigned list do
    // not reach the model, and assigning a model's own list to it works.
    cls.def_prop_rw(
        "constraints", [](Model &m) -> ConstraintList & { return m.constraints(); },
        [](Model &m, const ConstraintArgument &constraint) { m.set_constraints(constraint.ToList()); },
        nb::for_getter(nb::rv_policy::reference_internal), doc(d.constraints));
    cls.def_prop_ro("variables", [](const Model &m) { return Variables(m, false); }, doc(d.variables));
    cls.def("get_variables", &Variables, nb::arg("with_penalty") = false, doc(d.get_variables));
}

}  // namespace

void BindModel(nb::module_ &m) {
    const ModelDocs &d = model_docs;
    nb::class_<Model> cls(m, "Model", "Combinatorial optimization model containing objective and constraints.");
    BindConstructors(cls);
    BindOperators(cls);
    BindMembers(cls);
    // The defaults become Python objects at this point, so the enumerations must be bound already;
    // register_model sees to that.
    cls.def("to_intermediate_model", &ToIntermediateModel, nb::arg("acceptable_degrees"),
            nb::arg("integer_encoding_method") = nb::cast(libzel::IntegerEncodingMethod::Default),
            nb::arg("real_encoding_method") = nb::cast(libzel::RealEncodingMethod::Random16),
            nb::arg("quadratization_method") = nb::cast(libzel::QuadratizationMethod::Substitute),
            nb::arg("substitution_multiplier") = 1.0, doc(d.to_intermediate_model));
    cls.def("to_unconstrained_poly", &Model::CalcUnconstrainedObjectivePoly, doc(d.to_unconstrained_poly));
    cls.def("copy", &Copy, doc(d.copy));
    cls.def("__str__", [](const Model &model) { return libzel::Format("{}", model); }, doc(d.str));
    cls.def("__repr__", [](const Model &model) { return libzel::Format("{:r}", model); }, doc(d.repr));
    // IPython calls this method for rich display. The dollar signs mark the text as math, and
    // displaystyle gives sums their full-size form.
    cls.def("_repr_latex_", [](const Model &model) { return libzel::Format("$\\displaystyle {:l}$", model); },
            doc(d.latex));
}

}  // namespace vantrel::detail
