// load_lp, save_lp, load_qplib and save_qplib: argument conversion around
// the core's file functions.
#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/variant.h>

#include "constraint/constraint_bindings.hpp"
#include "libzel/loader/model_files.hpp"
#include "loader/model_io_docs.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

using libzel::Model;
using libzel::PenaltyFormulation;
using libzel::VariableGenerator;
using Loaded = std::pair<Model, VariableGenerator>;

}  // namespace

// Registers the four Python functions that read and write model files. A loader resolves the
// formulation argument, calls the core and returns the model with its variable generator; a saver
// passes the model and path on to the core.
void register_model_io(nb::module_ &m) {
    const detail::ModelIoDocs &d = detail::model_io_docs;
    // The cast happens at registration, so PenaltyFormulation has to be known to nanobind by now.
    // Both loaders share the resulting object as their default.
    const nb::object default_formulation = nb::cast(PenaltyFormulation::Default);
    // A member or its name; a member's int value does not stand for it.
    auto formulation = [&] { return nb::arg("penalty_formulation").noconvert() = default_formulation; };
    // The filesystem caster takes a str or a path object, and the returned pair reaches Python as
    // a tuple, model first.
    m.def(
        "load_lp",
        [](const std::filesystem::path &filename, const FormulationArgument &formulation) -> Loaded {
            return libzel::loader::LoadLp(filename, ResolveOption(formulation));
        },
        nb::arg("filename"), formulation(), doc(d.load_lp));
    // allow_constant takes True or False, not a truthy value such as 1.
    m.def(
        "save_lp",
        [](const Model &model, const std::filesystem::path &filename, bool allow_constant) {
            libzel::loader::WriteLp(model, filename, allow_constant);
        },
        nb::arg("model"), nb::arg("filename"), nb::arg("allow_constant").noconvert() = true,
        doc(d.save_lp));
    m.def(
        "load_qplib",
        [](const std::filesystem::path &filename, const FormulationArgument &formulation) -> Loaded {
            return libzel::loader::LoadQplib(filename, ResolveOption(formulation));
        },
        nb::arg("filename"), formulation(), doc(d.load_qplib));
    // Unlike save_lp, this has no switch for a constant term.
    m.def(
        "save_qplib",
        [](const Model &model, const std::filesystem::path &filename) { libzel::loader::SaveQplib(model, filename); },
        nb::arg("model"), nb::arg("filename"), doc(d.save_qplib));
}

}  // namespace vantrel
