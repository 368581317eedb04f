// Test hooks that build Results, intermediate mappings and embeddings from
// plain Python data, before any solve driver makes them.

#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "libzel/conversion/intermediate_mapping.hpp"
#include "libzel/model/model.hpp"
#include "result/result_variant.hpp"
#include "testing_hooks.hpp"

namespace nb = nanobind;

namespace vantrel::testing {
namespace {

using libzel::Milliseconds;
using Allocator = std::shared_ptr<libzel::VariableAllocator>;
// (values by id, objective, feasible, time in ms)
using SolutionCase = std::tuple<std::vector<double>, double, bool, double>;
using ValuesTable = std::vector<std::vector<std::vector<double>>>;

// Turns nested Python lists, polynomials and dicts into the library's shared result structures, so
// tests can choose every part of a result or mapping. The helpers here supply what both hooks
// need: the allocator that gives ids their meaning, and per-solve lists held by shared pointers.
// make_result assembles solutions, then the model conversion, the optional graph conversion, the
// client records and the timing, and finally moves them all into one Result. make_mapping fills a
// mapping body and joins it to the source allocator.
Allocator AllocatorOf(const std::optional<libzel::Poly> &poly) { return poly ? poly->allocator() : nullptr; }

// The table is indexed by solve, then solution, then variable id. Every Values built here shares
// the one allocator, which is null when no polynomial was given.
libzel::ValuesList MakeValuesList(const Allocator &allocator, const ValuesTable &table) {
    libzel::ValuesLists lists;
    for (const auto &solve : table) {
        auto list = std::make_shared<std::vector<libzel::Values>>();
        for (const auto &by_id : solve) list->emplace_back(allocator, by_id);
        lists.push_back(std::move(list));
    }
    return libzel::ValuesList(std::move(lists));
}

// The iterator pair selects the vector's range constructor, which builds each Milliseconds
// directly from a double.
std::vector<Milliseconds> Times(const std::vector<double> &ms) { return {ms.begin(), ms.end()}; }

}  // namespace

void RegisterResultTesting(nb::module_ &t) {
    // A custom-client Result. Without `intermediate_values` the intermediate
    // values are those of the solutions; client results default to None, the
    // per-solve times to 1, 2, 3, ... ms (response), half that (execution) and
    // ten times that (total).
    t.def(
        "make_result",
        [](const std::vector<std::vector<SolutionCase>> &solves, std::optional<libzel::Poly> source,
           std::optional<ValuesTable> intermediate_values, std::optional<libzel::Poly> intermediate_source,
           std::optional<libzel::Model> model, std::optional<libzel::IntermediateMapping> mapping,
           std::optional<std::vector<nb::object>> client_results, double total_time,
           std::optional<std::vector<double>> response_times, std::optional<nb::dict> embedding, bool filter,
           bool sort) {
            Allocator allocator = AllocatorOf(source);
            libzel::SolutionListView::Lists lists;
            ValuesTable solution_values;
            for (const auto &solve : solves) {
                auto list = std::make_shared<std::vector<libzel::Solution>>();
                // The row is added before the inner loop so that back() is the current solve, and
                // a solve without solutions still keeps its place as an empty row.
                solution_values.emplace_back();
                for (const auto &[by_id, objective, feasible, time] : solve) {
                    list->push_back({libzel::Values(allocator, by_id), objective, feasible, Milliseconds(time)});
                    // Keeps a second copy of the raw numbers, since they may have to serve as the
                    // intermediate values below.
                    solution_values.back().push_back(by_id);
                }
                lists.push_back(std::move(list));
            }
            std::size_t n = solves.size();

            // Only None triggers the fallback: an empty table is used as given. In the fallback
            // the values belong to the allocator of source, and intermediate_source has no effect.
            auto values = intermediate_values ? MakeValuesList(AllocatorOf(intermediate_source), *intermediate_values)
                                              : MakeValuesList(allocator, solution_values);
            std::shared_ptr<libzel::Model> model_ptr =
                model ? std::make_shared<libzel::Model>(std::move(*model)) : std::make_shared<libzel::Model>();
            std::shared_ptr<libzel::IntermediateMapping> mapping_ptr =
                mapping ? std::make_shared<libzel::IntermediateMapping>(std::move(*mapping))
                        : std::make_shared<libzel::IntermediateMapping>();
            libzel::ModelConversion conversion(std::move(model_ptr), std::move(mapping_ptr), std::move(values));

            std::optional<libzel::GraphConversion> graph;
            if (embedding) {
                // The dict must hold poly, src_graph, chains, values_list and
                // chain_break_fractions, and a missing one raises KeyError. Only dst_graph may be
                // left out, which gives a default-constructed view.
                nb::dict e = *embedding;
                using Graph = libzel::GraphConversion;
                // Held as a local because two arguments of the call below use it. It is copied
                // into the shared pointer rather than moved, as the order in which arguments are
                // evaluated is unspecified and the values still need its allocator.
                auto poly = nb::cast<libzel::Poly>(e["poly"]);
                graph.emplace(
                    std::make_shared<Graph::Edges>(nb::cast<Graph::Edges>(e["src_graph"])),
                    e.contains("dst_graph") ? nb::cast<libzel::PhysicalGraphView>(e["dst_graph"])
                                            : libzel::PhysicalGraphView{},
                    std::make_shared<Graph::Chains>(nb::cast<Graph::Chains>(e["chains"])),
                    std::make_shared<libzel::Poly>(poly),
                    MakeValuesList(poly.allocator(), nb::cast<ValuesTable>(e["values_list"])),
                    libzel::ChainBreakFractionList([&] {
                        libzel::FractionLists fractions;
                        // One shared vector per solve. The rows can be moved out because the cast
                        // table is a temporary that lives just for this loop.
                        for (auto &solve : nb::cast<std::vector<std::vector<double>>>(e["chain_break_fractions"]))
                            fractions.push_back(std::make_shared<std::vector<double>>(std::move(solve)));
                        return fractions;
                    }()));
            }

            using CustomResult = libzel::Result<libzel::CustomClientWrapper>;
            CustomResult::ClientResults records;
            if (client_results) {
                for (auto &object : *client_results) {
                    // A None entry becomes a null record, and any other object is wrapped. The
                    // list keeps its own length, even when that differs from the number of solves.
                    records.push_back(object.is_none()
                                          ? nullptr
                                          : std::make_shared<libzel::CustomClientResultWrapper>(
                                                libzel::CustomClientResultWrapper{object}));
                }
            } else {
                // Without client results there is one null record per solve.
                records.resize(n);
            }

            libzel::Timing timing{Milliseconds(total_time), {}, {}, {}};
            for (std::size_t i = 0; i < n; ++i) {
                // Two solves without given times get responses 1 and 2, executions 0.5 and 1, and
                // totals 10 and 20 ms. A given list that is too short is filled up from the same
                // defaults: [4] for two solves yields 4 and 2, hence executions 2 and 1 and totals
                // 40 and 20.
                double response = response_times && i < response_times->size() ? (*response_times)[i] : 1.0 + i;
                timing.response_times.emplace_back(response);
                timing.execution_times.emplace_back(response / 2);
                timing.total_times.emplace_back(response * 10);
            }
            // On a length mismatch the response times become exactly the given list, so [4] for
            // two solves leaves one response time beside two execution and two total times. This
            // lets a test build timing lists of unequal length.
            if (response_times && response_times->size() != n) timing.response_times = Times(*response_times);

            return libzel::ResultVariant(CustomResult(std::move(lists), std::move(conversion), std::move(graph),
                                                      std::move(records), std::move(timing), filter, sort));
        },
        nb::arg("solves"), nb::arg("source").none() = nb::none(), nb::kw_only(),
        nb::arg("intermediate_values").none() = nb::none(), nb::arg("intermediate_source").none() = nb::none(),
        nb::arg("model").none() = nb::none(), nb::arg("mapping").none() = nb::none(),
        nb::arg("client_results").none() = nb::none(), nb::arg("total_time") = 100.0,
        nb::arg("response_times").none() = nb::none(), nb::arg("embedding").none() = nb::none(),
        nb::arg("filter") = true, nb::arg("sort") = true);

    // A mapping from the allocator of `source` to that of `target`.
    t.def(
        "make_mapping",
        [](std::optional<libzel::Poly> source, std::optional<libzel::Poly> target,
           std::vector<std::pair<libzel::IndexType, libzel::Poly>> encodings,
           std::vector<std::pair<libzel::IndexType, libzel::IndexType>> id_map, std::uint64_t identity_count) {
            libzel::detail::IntermediateMappingBody body;
            // try_emplace keeps the first entry for an id, so later duplicates are dropped. The
            // same holds for id_map, where (3, 5) followed by (3, 7) leaves 3 mapped to 5.
            for (auto &[id, poly] : encodings) body.encodings.try_emplace(id, std::move(poly));
            for (auto [from, to] : id_map) body.id_map.try_emplace(from, to);
            body.identity_count = identity_count;
            // The body carries the target's allocator, while the source's goes to the constructor.
            // Either is null when its polynomial is None.
            body.allocator = AllocatorOf(target);
            return libzel::IntermediateMapping(AllocatorOf(source), std::move(body));
        },
        nb::arg("source").none(), nb::arg("target").none(), nb::arg("encodings") = nb::list(),
        nb::arg("id_map") = nb::list(), nb::arg("identity_count") = 0);
}

}  // namespace vantrel::testing
