// The Python members that the three D-Wave client classes share: the two
// constructors, the setting properties (the solver resolved on reading), the
// `parameters` view, the queries `solver_names`, `properties` and `version`,
// and printing. Each client binds its own acceptable degrees, solve forms and
// Parameters properties around them, in its registration order. Every member
// that runs Python code or builds the sampler works on the call's snapshot
// of the client (CallOnSnapshot).
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "client/call_snapshot.hpp"
#include "client/client_docs.hpp"
#include "client/dwave/dwave_client_base.hpp"
#include "client/record_printing.hpp"
#include "client/settings_binder.hpp"
#include "docstring/docstring.hpp"
#include "libzel/client/dwave/dwave_settings.hpp"

namespace vantrel::detail {

template <typename Client>
int TraverseDWaveClient(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nanobind::inst_ready(self)) return 0;
    Py_VISIT(nanobind::inst_ptr<Client>(self)->OwnedSampler());
    return 0;
}

template <typename Client>
int ClearDWaveClient(PyObject *self) {
    if (nanobind::inst_ready(self)) nanobind::inst_ptr<Client>(self)->DropOwnedSampler();
    return 0;
}

// The type slots of a D-Wave client class: its held sampler is visible to
// the collector.
template <typename Client>
inline PyType_Slot dwave_client_slots[] = {{Py_tp_traverse, reinterpret_cast<void *>(&TraverseDWaveClient<Client>)},
                                           {Py_tp_clear, reinterpret_cast<void *>(&ClearDWaveClient<Client>)},
                                           {0, nullptr}};

// `call` on the call's snapshot of `client`; the client keeps the solver that
// the call looked up, unless a write meanwhile made it stale.
template <typename Client, typename Call>
auto CallOnSnapshot(const Client &client, Call call) {
    const Client snapshot = CallSnapshot(client);
    auto answer = call(snapshot);
    client.KeepSolverIdOf(snapshot);
    return answer;
}

// The settings' help texts: the shared ones where clients share them.
inline const std::array<SettingHelp, 8> &DWaveSettingHelp() {
    static const docstring none{};
    static const std::array<SettingHelp, 8> help{{
        {"url", &client_docs.url},
        {"token", &client_docs.token},
        {"solver", &none},
        {"proxy", &client_docs.proxy},
        {"compress_qpu_problem_data", &none},
        {"write_request_data", &client_docs.write_request_data},
        {"write_response_data", &client_docs.write_response_data},
        {"token_digest_key", &none},
    }};
    return help;
}

// `()` and `(token, solver, url, proxy)`; the second writes through the
// settings' writers, an empty url keeping the default. A refused value
// leaves no half-built object behind.
template <typename Client, typename... Extra>
void BindDWaveInit(nanobind::class_<Client, Extra...> &cls) {
    namespace nb = nanobind;
    cls.def(nb::init<>());
    cls.def(
        "__init__",
        [](Client *self, const std::string &token, const std::string &solver, const std::string &url,
           const std::optional<std::string> &proxy) {
            Client client;
            client.token.Set(token);
            client.solver.Set(solver);
            if (!url.empty()) client.url.Set(url);
            client.proxy.Set(proxy);
            new (self) Client(std::move(client));
        },
        nb::arg("token") = "", nb::arg("solver") = "", nb::arg("url") = "", nb::arg("proxy").none() = nb::none());
}

// One property per settings row, in row order, then `parameters`.
template <typename Client, typename... Extra>
void BindDWaveSettings(nanobind::class_<Client, Extra...> &cls) {
    namespace nb = nanobind;
    using libzel::DWaveClientSettings;
    libzel::ForEachSetting<DWaveClientSettings>([&](const auto &row) {
        const SettingHelp *found = nullptr;
        for (const SettingHelp &entry : DWaveSettingHelp()) {
            if (entry.name == row.name) found = &entry;
        }
        if (found == nullptr) throw std::logic_error(libzel::Format("no help text for the setting {}", row.name));
        if (row.name == "solver") {
            // Reading may build the sampler to ask D-Wave which solver it chose.
            cls.def_prop_rw(
                "solver",
                [](const Client &client) {
                    return CallOnSnapshot(client, [](const Client &c) { return std::string(c.ReadSolver()); });
                },
                [](Client &client, const std::string &value) { client.solver.Set(value); });
        } else {
            DefSettingRow(cls, row, found->help);
        }
    });
    cls.def_prop_ro(
        "parameters", [](Client &client) -> typename Client::Parameters & { return client.parameters; },
        nb::rv_policy::reference_internal, doc(client_docs.parameters));
}

// solver_names, properties and version.
template <typename Client, typename... Extra>
void BindDWaveQueries(nanobind::class_<Client, Extra...> &cls) {
    namespace nb = nanobind;
    namespace dwave = libzel::dwave_client_detail;
    cls.def_prop_ro(
        "solver_names",
        [](const Client &client) {
            return CallOnSnapshot(client, [](const Client &c) { return dwave::GetSolverNames(c); });
        },
        nb::sig("def solver_names(self, /) -> list[str]"));
    cls.def_prop_ro(
        "properties",
        [](const Client &client) {
            return CallOnSnapshot(client, [](const Client &c) { return dwave::GetSamplerProperties(c); });
        },
        nb::sig("def properties(self, /) -> dict[str, typing.Any]"));
    cls.def_prop_ro(
        "version",
        [](const Client &client) {
            return CallOnSnapshot(client, [](const Client &c) { return dwave::GetSamplerVersion(c); });
        },
        doc(client_docs.version_fetched));
}

}  // namespace vantrel::detail
