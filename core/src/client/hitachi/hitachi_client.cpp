// The Hitachi machine types, their King's graphs and the request body.
#include "libzel/client/hitachi/hitachi_client.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "libzel/client/request_checks.hpp"
#include "libzel/client/settings_json.hpp"
#include "libzel/format.hpp"
#include "libzel/graph/graph_store.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace {

// Widened to double without loss, so a coefficient of exactly this size passes the range check for
// type 4, while infinity fails it.
constexpr double kFloatMax = std::numeric_limits<float>::max();

// Each row gives the type, the side of the square grid, the lowest and highest coefficient, and
// whether coefficients must be integers. Both range ends are themselves accepted.
constexpr std::array<HitachiMachine, 3> kMachines{{
    {3, 512, -2147483648.0, 2147483647.0, true},
    {4, 512, -kFloatMax, kFloatMax, false},
    {5, 384, -7.0, 7.0, true},
}};

// How far a coefficient may lie from an integer and still be rounded to it without a warning.
constexpr double kIntegerTolerance = 1e-10;

}  // namespace

namespace detail {

// The reference points into the constant table, so callers may keep it.
const HitachiMachine &HitachiMachineOf(std::int32_t type) {
    for (const HitachiMachine &machine : kMachines) {
        if (machine.type == type) return machine;
    }
    throw std::invalid_argument(Format("type {} is not supported.", type));
}

// Only the lookup's exception matters here: an unknown type throws, a known one has no effect.
void CheckHitachiType(const std::int32_t &value, std::string_view) { HitachiMachineOf(value); }

// Numbers the nodes row by row, n = x + side * y, which BuildModel undoes with % and /.
PhysicalGraphStorage MakeKingsGraph(std::uint32_t side) {
    const std::uint64_t count = static_cast<std::uint64_t>(side) * side;
    std::vector<GraphNode> nodes(count);
    for (std::uint64_t n = 0; n < count; ++n) nodes[n] = static_cast<GraphNode>(n);
    std::vector<GraphEdge> edges;
    // There are 2s(s-1) straight edges and 2(s-1)^2 diagonal ones, together 2(s-1)(2s-1): 6 for
    // side 2. Without the guard, side 0 would wrap in the unsigned subtraction and ask for a huge
    // reservation.
    if (side > 1) edges.reserve(2ull * (side - 1) * (2ull * side - 1));
    std::vector<std::vector<GraphNode>> adjacency(count);
    // Half of the eight neighbours. The opposite four offsets are covered from the other end, so
    // an edge is listed once.
    constexpr std::array<std::array<int, 2>, 4> kOffsets{{{0, -1}, {1, -1}, {1, 0}, {1, 1}}};
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            const auto a = static_cast<GraphNode>(x + static_cast<std::uint64_t>(side) * y);
            for (const auto &[dx, dy] : kOffsets) {
                // Signed, so that a step off the left or top border shows as -1 instead of
                // wrapping.
                const std::int64_t nx = static_cast<std::int64_t>(x) + dx;
                const std::int64_t ny = static_cast<std::int64_t>(y) + dy;
                if (nx < 0 || ny < 0 || nx >= side || ny >= side) continue;
                const auto b = static_cast<GraphNode>(nx + static_cast<std::int64_t>(side) * ny);
                edges.emplace_back(a, b);
                // Both ends learn of the edge here, as the other end never visits it. The lists
                // are therefore not sorted: with side 2, node 0 gets 1, 3, 2.
                adjacency[a].push_back(b);
                adjacency[b].push_back(a);
            }
        }
    }
    return PhysicalGraphStorage(PhysicalGraphType::Kings, {side, side}, std::move(nodes), std::move(edges),
                                std::move(adjacency));
}

// Rounds first and checks the range afterwards, so the limits apply to the value that is sent: for
// type 5, 6.2 becomes 7 and passes, 7.2 becomes 8 and throws.
double HitachiCoefficient(const HitachiMachine &machine, double c) {
    double value = c;
    if (machine.integer_coefficients) {
        const double f = std::floor(c);
        // Tests nearness from both sides: 3.00000000001 lies just above its floor 3, and
        // 2.99999999999 just below 2 + 1.
        if (c <= f + kIntegerTolerance || f + 1 <= c + kIntegerTolerance) {
            value = std::round(c);
        } else {
            Warn(Format("Coefficient must be an integer for type {}. The coefficient will be rounded up.",
                        machine.type));
            // Away from zero: 2.5 becomes 3 and -2.5 becomes -3.
            value = c >= 0 ? std::ceil(c) : std::floor(c);
        }
    }
    // Written so that NaN fails too.
    if (!(value >= machine.lowest && value <= machine.highest)) {
        throw std::invalid_argument(Format(
            "coefficient is out of the acceptable range for type {} (possibly due to chain constraints)",
            machine.type));
    }
    return value;
}

}  // namespace detail

PhysicalGraphView HitachiClient::GetGraph() const {
    const HitachiMachine &machine = detail::HitachiMachineOf(parameters.type.Get());
    // Keyed by side, not by type, so types 3 and 4 share one stored graph of side 512.
    const std::string key = Format("hitachi_solver_{}", machine.side);
    if (auto stored = detail::FindStoredGraph(key)) return *stored;
    // Built outside the store's lock; a racing builder's copy is dropped.
    return detail::StoreGraph(key, detail::MakeKingsGraph(machine.side));
}

// The two nested groups get objects of their own; the remaining settings go directly into the
// given object, beside them.
void HitachiClient::WriteParametersJson(const HitachiClientParameters &parameters, json::MutObject object) {
    SettingsToJson(parameters.outputs.settings(), object.AddObject("outputs"), SecretText::Plain);
    SettingsToJson(parameters.parameters.settings(), object.AddObject("parameters"), SecretText::Plain);
    SettingsToJson(parameters.settings(), object, SecretText::Plain);
}

json::MutableDocument HitachiClient::ParametersToJson() const {
    json::MutableDocument document;
    WriteParametersJson(parameters, document.Root());
    return document;
}

void HitachiClient::BuildModel(const Poly &poly, json::MutObject body, std::string_view key, std::int32_t type) {
    // Added before the loop, so a polynomial without usable terms still yields the key with an
    // empty array.
    json::MutArray terms = body.AddArray(key);
    const HitachiMachine &machine = detail::HitachiMachineOf(type);
    const std::uint64_t side = machine.side;
    const std::uint64_t nodes = side * side;
    for (const auto &[ids, c] : poly) {
        // Constants have no place in the model. The upper limit also keeps k within the two slots
        // of node when skip_checks lets higher terms through.
        if (ids.size() == 0 || ids.size() > 2) continue;
        std::array<std::uint64_t, 2> node{};
        std::size_t k = 0;
        for (const auto id : ids) {
            if (id >= nodes) {
                throw std::invalid_argument(
                    Format("too many variables for Hitachi CMOS annealing machine (type {})", type));
            }
            node[k++] = id;
        }
        // A linear term names its node twice: id 513 with side 512 becomes [1, 1, 1, 1, c].
        if (k == 1) node[1] = node[0];
        const double value = detail::HitachiCoefficient(machine, c);
        terms.PushArray()
            .PushUint(node[0] % side)
            .PushUint(node[0] / side)
            .PushUint(node[1] % side)
            .PushUint(node[1] / side)
            .PushReal(value);
    }
}

json::MutableDocument HitachiClient::BuildRequest(const Poly &poly, bool skip_checks) const {
    // One reading of the objective that runs no host code: its warnings come
    // out after it, before anything is written or sent.
    return RunHoldingMessages([&] {
        // Skips only these two tests; BuildModel still refuses ids beyond the grid and
        // coefficients out of range.
        if (!skip_checks) {
            if (detail::HoldsNoVariable(poly))
                throw TrivialModelError("HitachiClient cannot treat models with no variables");
            if (!detail::WithinDegrees(poly, detail::DegreeArray{0, 2, 0, 0})) {
                throw std::invalid_argument(
                    "the degree of the objective polynomial is too high to solve. The ising quadratic polynomial or "
                    "ising matrix is required.");
            }
        }
        json::MutableDocument document = ParametersToJson();
        BuildModel(poly, document.Root(), "model", parameters.type.Get());
        return document;
    });
}

void HitachiClient::SolveDryRun(const Poly &poly, bool skip_checks) const {
    const json::MutableDocument request = BuildRequest(poly, skip_checks);
    // Without a path nothing is written, yet the request has been built, so its exceptions and
    // warnings still appear.
    if (const auto *path = detail::DataCopyPath(values_.write_request_data))
        detail::WriteRequestCopy(*path, request.Write());
}

AcceptableDegrees HitachiClient::GetAcceptableDegrees() const {
    using enum Degree;
    const AcceptableDegrees::PerVariableType none{Zero, Zero, Zero, Zero};
    // The quadratic entry stands in the same second slot as the limit 2 in BuildRequest; change
    // both together.
    return {{Zero, Quadratic, Zero, Zero}, none, none};
}

}  // namespace libzel
