// The module entry and body: version, logger, bridges, then every
// registration in a fixed order (later ones rely on classes bound earlier).
#include <Python.h>

#include <stdexcept>

#include "libzel/version.hpp"
#include "process/thread_park.hpp"
#include "registration.hpp"

namespace nb = nanobind;

NB_MODULE(vantrel, m) {
    // Before any Python call: nothing below may run without the lock.
    if (!PyGILState_Check()) throw std::runtime_error("GIL is not acquired");
    // Objects that a program leaves alive at exit (a Result that holds a
    // reply of a class from another module, the work of a daemon thread) are
    // no leak of the bindings: nanobind is not to report them.
    nb::set_leak_warnings(false);
    m.attr("__version__") = libzel::kVersion;
    vantrel::InstallDocComposer();

    vantrel::InstallPythonLogging();
    vantrel::InstallExceptionTranslation();
    vantrel::InstallWaitHooks();
    vantrel::InstallForkHooks();

    vantrel::register_variable_type(m);
    vantrel::register_poly(m);
    vantrel::register_polyarray(m);
    vantrel::register_matrix(m);
    vantrel::register_variable_generator(m);
    vantrel::register_constraints(m);
    vantrel::register_array_functions(m);
    vantrel::register_model(m);
    vantrel::register_graph(m);
    vantrel::register_objective_format(m);
    vantrel::register_base_client(m);
    vantrel::register_brellwin_client(m);
    vantrel::register_vantrel_ae_client(m);
    vantrel::register_fujitsu_da_clients(m);
    vantrel::register_dwave_sampler_client(m);
    vantrel::register_leap_hybrid_sampler_client(m);
    vantrel::register_leap_hybrid_cqm_sampler_client(m);
    vantrel::register_gurobi_client(m);
    vantrel::register_toshiba_sqbm2_client(m);
    vantrel::register_hitachi_client(m);
    vantrel::register_result(m);
    vantrel::register_model_io(m);

    vantrel::RegisterSettings(m);
    vantrel::RegisterAddedParts(m);
    vantrel::DocumentProperties(m);
    vantrel::InstallParkingTerminateHandler();
}
