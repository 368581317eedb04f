/*
 * Sends a quadratic polynomial to the QPU sampler as QUBO or Ising dictionaries and returns its
 * sample set with the constant put back into the energies; it also supplies the solver's hardware
 * graph. Solve and SolveDryRun take the same first steps: CheckDWavePoly picks the form, the
 * export builds the dictionaries and the request copy is written; Solve alone goes on to sample.
 * GetGraph goes through the known and the stored graphs before it asks the sampler, and stores
 * what it had to read. Building the sampler, sampling and reading its attributes all run Python,
 * so the caller must hold the interpreter lock.
 */
#include "client/dwave/dwave_sampler_client.hpp"

#include <nanobind/stl/string.h>

#include <limits>
#include <optional>
#include <string>

#include "libzel/format.hpp"
#include "libzel/graph/graph_store.hpp"
#include "libzel/solve/attempts.hpp"

namespace nb = nanobind;

namespace libzel {
namespace {

constexpr detail::DWaveCheckTexts kChecks{
    "DWaveSamplerClient cannot treat a polynomial with no variables",
    "the degree of the objective polynomial is too high to solve. A binary quadratic polynomial is required."};

// A negative id or one above 32 bits makes nb::cast throw instead of wrapping round to another
// qubit.
std::uint32_t LoadNode(nb::handle item) { return nb::cast<std::uint32_t>(item); }

std::vector<std::uint32_t> LoadNodes(nb::handle sequence) {
    std::vector<std::uint32_t> nodes;
    for (nb::handle item : sequence) nodes.push_back(LoadNode(item));
    return nodes;
}

// nb::borrow does not look at the type, so the isinstance test has to come first; the result holds
// a reference of its own.
nb::dict LoadDict(nb::handle object) {
    if (!nb::isinstance<nb::dict>(object)) throw nb::cast_error();
    return nb::borrow<nb::dict>(object);
}

// `value` may be the only owner of a computed attribute. The dict returned by LoadDict adds a
// reference, so it stays valid after `value` is gone.
nb::dict LoadDictAttr(nb::handle object, const char *name) {
    const nb::object value = nb::getattr(object, name);
    return LoadDict(value);
}

// The sampler's graph, read whole before anything is stored.
detail::PhysicalGraphStorage ReadSamplerGraph(nb::handle sampler) {
    const nb::dict properties = LoadDictAttr(sampler, "properties");
    const std::int64_t num_qubits = nb::cast<std::int64_t>(properties["num_qubits"]);
    // The test comes before the cast to size_t, where -1 would turn into the largest size. The
    // upper bound keeps each index within the 32 bits of a node id.
    if (num_qubits < 0 || static_cast<std::uint64_t>(num_qubits) > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("vector too long");
    // Indexed by qubit id, not by position: a qubit that the adjacency dictionary leaves out keeps
    // an empty neighbour list, and the ids after it do not shift.
    std::vector<std::vector<GraphNode>> adjacency(static_cast<std::size_t>(num_qubits));
    const nb::dict neighbours = LoadDictAttr(sampler, "adjacency");
    for (auto [key, value] : neighbours) {
        const std::uint32_t node = LoadNode(key);
        // D-Wave's own properties keep the keys below num_qubits; anything
        // else must not index past the table.
        if (node >= adjacency.size())
            throw nb::value_error(
                Format("adjacency key {} is not below num_qubits {}", node, adjacency.size()).c_str());
        adjacency[node] = LoadNodes(value);
    }
    const nb::object topology = properties["topology"];
    const nb::object type_value = topology["type"];
    std::string type_name = nb::cast<std::string>(type_value);
    const PhysicalGraphType type = detail::ParsePhysicalGraphType(type_name);
    const nb::object shape_value = topology["shape"];
    std::vector<std::uint32_t> shape = LoadNodes(shape_value);
    const nb::object node_list = nb::getattr(sampler, "nodelist");
    std::vector<GraphNode> nodes = LoadNodes(node_list);
    const nb::object edge_list = nb::getattr(sampler, "edgelist");
    std::vector<GraphEdge> edges;
    for (nb::handle edge : edge_list) {
        const std::vector<std::uint32_t> pair = LoadNodes(edge);
        // Three ids such as (0, 4, 7) are refused rather than cut down to the edge (0, 4).
        if (pair.size() != 2) throw nb::cast_error();
        edges.emplace_back(pair[0], pair[1]);
    }
    return detail::PhysicalGraphStorage(type, std::move(shape), std::move(nodes), std::move(edges), std::move(adjacency));
}

}  // namespace

PhysicalGraphView DWaveSamplerClient::GetGraph() const {
    // The cheapest answers come first: each early return spares the steps below it, the last of
    // which builds a sampler and walks its whole graph.
    if (auto known = detail::FindKnownQpuGraph(ReadSolver())) return *known;
    const std::string id = GetSolverId();
    if (auto known = detail::FindKnownQpuGraph(id)) return *known;
    if (auto stored = detail::FindStoredGraph(id)) return *stored;
    // Read without the store's lock: reading calls Python.
    const nb::object sampler = GetSampler();
    // The graph is built as an argument, so a read that throws ends the call before StoreGraph
    // runs and nothing is stored for the id.
    return detail::StoreGraph(id, ReadSamplerGraph(sampler));
}

// The constant is left out of the copy, as it is in a real request. No sampler is built here.
void DWaveSamplerClient::SolveDryRun(const Poly &poly, bool prechecked) const {
    if (detail::CheckDWavePoly(poly, prechecked, kChecks) == detail::DWaveForm::Qubo) {
        detail::WriteRequestRepr(settings().write_request_data, detail::PolyToQubo(poly).Q);
    } else {
        detail::WriteRequestRepr(settings().write_request_data, detail::IsingRequest(detail::PolyToIsing(poly)));
    }
}

std::shared_ptr<DWaveSamplerClientResult> DWaveSamplerClient::Solve(const Poly &poly, bool prechecked) const {
    // A copy, checked and sent: building the sampler runs Python, which may
    // change the polynomial.
    const Poly read = poly;
    // Checked before GetSampler, so a refused polynomial costs no sampler.
    const detail::DWaveForm form = detail::CheckDWavePoly(read, prechecked, kChecks);
    const nb::object sampler = GetSampler();
    nb::object sampleset;
    double offset = 0.0;
    detail::SteadyClock::time_point start;
    if (form == detail::DWaveForm::Qubo) {
        const detail::QuboExport qubo = detail::PolyToQubo(read);
        detail::WriteRequestRepr(settings().write_request_data, qubo.Q);
        offset = qubo.offset;
        // The clock starts after the export and the request copy, so neither counts towards the
        // elapsed time.
        start = detail::SteadyClock::now();
        const nb::dict kwargs = detail::ParametersToKwargs(parameters);
        sampleset = sampler.attr("sample_qubo")(qubo.Q, **kwargs);
    } else {
        const detail::IsingExport ising = detail::PolyToIsing(read);
        detail::WriteRequestRepr(settings().write_request_data, detail::IsingRequest(ising));
        offset = ising.offset;
        start = detail::SteadyClock::now();
        const nb::dict kwargs = detail::ParametersToKwargs(parameters);
        // h and J first, then the parameters.
        sampleset = sampler.attr("sample_ising")(nb::arg("h") = ising.h, nb::arg("J") = ising.J, **kwargs);
    }
    const Milliseconds elapsed = detail::ElapsedSince(start);
    // Written before the constant is added, so the copy shows the energies as the sampler gave
    // them: with a constant of 2, an energy of -3 stays -3 in the copy and becomes -1 in the
    // result.
    detail::WriteResponseRepr(settings().write_response_data, sampleset);
    detail::AddEnergyOffset(sampleset, offset);
    return std::make_shared<DWaveSamplerClientResult>(std::move(sampleset), elapsed);
}

AcceptableDegrees DWaveSamplerClient::GetAcceptableDegrees() const {
    using enum Degree;
    // Quadratic is the ceiling because a dictionary key holds at most a pair of variables.
    return {{Quadratic, Quadratic, Zero, Zero}, {Zero, Zero, Zero, Zero}, {Zero, Zero, Zero, Zero}};
}

namespace detail {

nb::dict ParametersToKwargs(const DWaveSamplerClientParameters &parameters) {
    nb::dict kwargs;
    ForEachSetting<DWaveSamplerClientParameterValues>([&](const auto &row) {
        // The type of the value picks the SetKwarg overload, and an unset value adds no key, which
        // leaves the sampler to its own default. Only the data pointer of the name is passed, so
        // row names must end in a null character.
        SetKwarg(kwargs, row.name.data(), row.Get(parameters.settings()));
    });
    return kwargs;
}

// The service reports microseconds: 15000 becomes 15.0 ms. A sample set whose info lacks either
// key raises KeyError.
Milliseconds GetQpuAccessTime(const DWaveSamplerClientResult &result) {
    const nb::object info = nb::getattr(result.sampleset, "info");
    const nb::object timing = info["timing"];
    const nb::object micros = timing["qpu_access_time"];
    return Milliseconds(nb::cast<double>(micros) / 1000.0);
}

}  // namespace detail
}  // namespace libzel
