// The registration functions the module body calls, in this order.
#pragma once

#include <nanobind/nanobind.h>

namespace vantrel {

// Makes `__doc__` of bound functions compose from the help-text records;
// first thing in the module body.
void InstallDocComposer();

void register_variable_type(nanobind::module_ &m);
void register_poly(nanobind::module_ &m);
void register_polyarray(nanobind::module_ &m);
void register_matrix(nanobind::module_ &m);
void register_variable_generator(nanobind::module_ &m);
void register_constraints(nanobind::module_ &m);
void register_array_functions(nanobind::module_ &m);
void register_model(nanobind::module_ &m);
void register_graph(nanobind::module_ &m);
void register_objective_format(nanobind::module_ &m);
void register_base_client(nanobind::module_ &m);
void register_brellwin_client(nanobind::module_ &m);
void register_vantrel_ae_client(nanobind::module_ &m);
void register_fujitsu_da_clients(nanobind::module_ &m);
void register_dwave_sampler_client(nanobind::module_ &m);
void register_leap_hybrid_sampler_client(nanobind::module_ &m);
void register_leap_hybrid_cqm_sampler_client(nanobind::module_ &m);
void register_gurobi_client(nanobind::module_ &m);
void register_toshiba_sqbm2_client(nanobind::module_ &m);
void register_hitachi_client(nanobind::module_ &m);
void register_result(nanobind::module_ &m);
void register_model_io(nanobind::module_ &m);

// Module functions of the process settings; bound last.
void RegisterSettings(nanobind::module_ &m);

// Replaces the core's sinks by bridges into the logger "vantrel" and Python warnings.
void InstallPythonLogging();

// Raises length_error, domain_error and range_error as RuntimeError, where
// nanobind would raise ValueError: only invalid_argument is a ValueError.
// Every exception's text crosses as UTF-8, broken bytes as U+FFFD.
void InstallExceptionTranslation();

// PyErr_SetString for a text that may hold bytes that are not UTF-8: each
// broken sequence reads as U+FFFD.
void SetPythonError(PyObject *type, const char *text);

// Lets the core's waits release the interpreter lock and look for Ctrl+C,
// and raises Python's KeyboardInterrupt for an interrupted wait.
void InstallWaitHooks();

// Has os.fork wait for the core's long-held mutexes before it forks, without
// the interpreter lock; after the wait hooks.
void InstallForkHooks();

// Parts bound from sources outside module/ that a build adds to the
// extension (the development build adds its test hooks). A static initialiser
// of such a source adds its part; the module body binds the parts after the
// settings, in the order they were added.
using Registration = void (*)(nanobind::module_ &m);
bool AddRegistration(Registration registration);
void RegisterAddedParts(nanobind::module_ &m);

// Composes the docs of the properties under `scope` from their records, once
// every class is bound.
void DocumentProperties(nanobind::handle scope);

}  // namespace vantrel
