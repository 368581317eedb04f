// The engine request: parameters, the objective (dense or sparse) and the
// constraints, either with their bounds (Constraint solver) or as penalty
// polynomials (Pubo and Qubo).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "libzel/client/ae/vantrel_ae_client.hpp"
#include "libzel/client/dense_objective.hpp"
#include "libzel/client/request_checks.hpp"
#include "libzel/client/settings_json.hpp"
#include "libzel/client/term_list.hpp"
#include "libzel/client/version_string.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/constraint/range.hpp"
#include "libzel/constraint/strict_bound.hpp"
#include "libzel/format.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace {

using Op = ConditionalOperator;
using DegreeLimits = detail::DegreeArray;

constexpr std::string_view kPenaltyDegreeTooHigh = "the degree of the penalty polynomial is too high to solve";

// One more than the highest variable id in the left sides, or 0 when they have no variable. It
// counts id slots, not distinct variables: ids 0 and 7 give 8. Adding 1ull does the sum in
// unsigned long long, so a narrower id cannot wrap to 0.
std::uint64_t ConstraintVariableCount(const ConstraintList &constraints) {
    std::uint64_t m = 0;
    for (const auto &constraint : constraints) {
        if (auto id = detail::MaxVariableId(constraint->conditional().left)) m = std::max<std::uint64_t>(m, *id + 1ull);
    }
    return m;
}

// The matrix order that covers both the objective and the constraints, whose count is m. The size
// estimate and the writer both take n from here, so they agree on the matrix.
std::uint64_t DenseOrder(const Poly &objective, std::uint64_t m) {
    const auto id = detail::MaxVariableId(objective);
    return id ? std::max<std::uint64_t>(m, *id + 1ull) : m;
}

bool DenseIsSmaller(const Poly &objective, std::uint64_t m) {
    const bool objective_has_variable = detail::MaxVariableId(objective).has_value();
    // Without variables n is 0 and so is the threshold below, and the comparison would choose a
    // dense matrix with no rows.
    if (m == 0 && !objective_has_variable) return false;
    if (objective.sparse_form() == nullptr) {
        for (const auto &[key, c] : objective) {
            // A matrix entry stands for at most two variables, so one term of three or more rules
            // the dense form out.
            if (key.size() >= 3) return false;
        }
    }
    const auto n = static_cast<double>(DenseOrder(objective, m));
    // Dense wins once the terms reach 30% of the upper triangle with its diagonal. For n = 10 the
    // triangle has 55 entries and the threshold is 16.5, so 17 terms choose dense and 16 do not.
    // Working in double keeps a large n from overflowing the product.
    return static_cast<double>(objective.size()) >= 0.3 * n * (n + 1) / 2;
}

// Version 1.1.0 and later take the dense objective.
bool ServiceTakesDenseObjective(const VantrelAEClient &client) {
    const detail::VersionNumber version = detail::ParseVersionString(client.GetCachedVersion());
    // The minor number counts only under major 1: 2.0 passes, 1.0 does not.
    return version.major >= 2 || (version.major == 1 && version.minor >= 1);
}

void WriteConstraints(const ConstraintList &constraints, json::MutObject root, const DegreeLimits &limits,
                      bool skip_checks) {
    json::MutArray out = root.AddArray("constraints");
    // A weight within rounding of 1 counts as unset, and one warning covers however many
    // constraints have another weight.
    const bool weight_set = std::any_of(constraints.begin(), constraints.end(), [](const auto &constraint) {
        const double w = constraint->weight();
        return w > 1.0000000001 || w + kZeroTolerance < 1;
    });
    if (weight_set) {
        Warn("Vantrel AE adjusts the weight of each constraint by itself, so the Constraint solver ignores the "
             "weight that you set");
    }
    for (const auto &constraint : constraints) {
        const Conditional &c = constraint->conditional();
        json::MutObject object = out.PushObject();
        if (!skip_checks && !detail::WithinDegrees(c.left, limits))
            throw std::invalid_argument(std::string(kPenaltyDegreeTooHigh));
        detail::WriteTermList(c.left, object, "expression");
        // A one-sided relation writes only its own bound. BW writes both, so 2 <= x + y <= 5 gives
        // lower 2 and upper 5, and EQ repeats the right side in both.
        switch (c.op) {
            case Op::EQ: object.AddReal("lower", c.right).AddReal("upper", c.right); break;
            case Op::LE: object.AddReal("upper", c.right); break;
            case Op::GE: object.AddReal("lower", c.right); break;
            // The engine knows no strict relations.
            case Op::LT: object.AddReal("upper", detail::StrictUpperBound(c.left, c.right)); break;
            case Op::GT: object.AddReal("lower", detail::StrictLowerBound(c.left, c.right)); break;
            case Op::BW: object.AddReal("lower", c.lower).AddReal("upper", c.right); break;
            default: throw std::invalid_argument("unsupported relational operator");
        }
    }
}

void WritePenalties(const ConstraintList &constraints, json::MutObject root, const DegreeLimits &limits,
                    bool skip_checks) {
    json::MutArray out = root.AddArray("penalties");
    for (const auto &constraint : constraints) {
        // The limit applies to the penalty, the polynomial that is sent, not to the constraint's
        // left side. Unlike in WriteConstraints, the weight is sent too.
        const Poly &penalty = constraint->GetPenalty();
        json::MutObject object = out.PushObject();
        if (!skip_checks && !detail::WithinDegrees(penalty, limits))
            throw std::invalid_argument(std::string(kPenaltyDegreeTooHigh));
        detail::WriteTermList(penalty, object, "expression");
        object.AddReal("threshold", constraint->threshold()).AddReal("weight", constraint->weight());
    }
}

}  // namespace

namespace detail {

// Needs n above every variable id in the objective, as DenseOrder gives, since the matrix is sized
// before it is filled. Row i starts at the diagonal and has n - i entries: n = 3 gives rows of 3,
// 2 and 1.
void WriteDenseObjective(const Poly &objective, std::uint64_t n, json::MutObject root) {
    DenseObjective dense(n);
    PolyToDenseMatrix(objective, dense);
    json::MutObject object = root.AddObject("dense_objective");
    json::MutArray matrix = object.AddArray("matrix");
    for (std::uint64_t i = 0; i < n; ++i) {
        json::MutArray row = matrix.PushArray();
        const double *entry = dense.upper_triangle.data() + dense.RowStart(i);
        for (std::uint64_t j = i; j < n; ++j) row.PushReal(*entry++);
    }
    object.AddReal("constant", dense.constant);
}

}  // namespace detail

void VantrelAEClient::ParametersToJson(const VantrelAEClientParameters &parameters, json::MutObject object) {
    SettingsToJson(parameters.settings(), object, SecretText::Plain);
}

// Reads the model at most twice. The first reading ends with a finished request unless the dense
// form is chosen; only then is the service's version fetched and the whole model read again with
// the answer.
json::MutableDocument VantrelAEClient::BuildRequest(const VantrelAEClient &client, VantrelAEClientSolver solver,
                                                    ObjectiveFormat objective_format, const Poly &objective,
                                                    const ConstraintList &constraints, bool skip_checks) {
    // Qubo is limited to degree 2, the other solvers to 4, in the first entry only; the remaining
    // entries stay 0.
    const int d = solver == VantrelAEClientSolver::Qubo ? 2 : 4;
    const DegreeLimits solver_limits{d, 0, 0, 0};
    const auto check = [&] {
        if (!skip_checks) {
            detail::CheckRequestModel(objective, constraints, solver_limits, "VantrelAEClient",
                                      "the degree of the objective polynomial is too high to solve.");
        }
    };
    const auto choose_dense = [&] {
        detail::ObjectiveFormatOptions options;
        // Variables that occur only in constraints still widen the matrix, so they count in the
        // estimate.
        options.min_variable_count = ConstraintVariableCount(constraints);
        options.dense_is_smaller = DenseIsSmaller(objective, options.min_variable_count);
        return detail::SelectObjectiveFormat(objective_format, objective, options);
    };
    // Writes the request from the model, read in the same stretch as the choice.
    const auto write = [&](bool dense) {
        json::MutableDocument document;
        json::MutObject root = document.Root();
        ParametersToJson(client.parameters, root);
        if (dense) {
            detail::WriteDenseObjective(objective, DenseOrder(objective, ConstraintVariableCount(constraints)), root);
        } else {
            detail::WriteTermList(objective, root, "sparse_objective");
        }
        if (solver == VantrelAEClientSolver::Constraint) {
            WriteConstraints(constraints, root, DegreeLimits{4, 0, 0, 0}, skip_checks);
        } else {
            WritePenalties(constraints, root, solver_limits, skip_checks);
        }
        return document;
    };

    // One reading of the model: checked, its objective's form chosen and the
    // request written. A dense objective needs the service's version: until
    // it is known (`takes_dense` empty), a dense choice ends the reading
    // before the writing.
    const auto read = [&](std::optional<bool> takes_dense) -> std::optional<json::MutableDocument> {
        // The check comes first, so a model it rejects throws before a form is chosen or a request
        // is started.
        check();
        if (solver == VantrelAEClientSolver::Constraint && client.parameters.penalty_weight_calibration.Get())
            Warn("Only PUBO or QUBO solvers support penalty_weight_calibration. Ignored.");
        bool dense = choose_dense();
        if (dense && !takes_dense) return std::nullopt;
        if (dense && !*takes_dense) {
            // Warns only when the caller asked for Dense; if the form was chosen automatically,
            // the fall back to sparse is silent.
            if (objective_format == ObjectiveFormat::Dense) {
                Warn(Format("the objective function is sent in a sparse format because {}.",
                            "this version of Vantrel AE does not accept a dense objective function"));
            }
            dense = false;
        }
        return write(dense);
    };

    // Each reading runs no host code, its warnings given after it. The
    // version query is a wait that lets the other threads in, which may
    // change the model: it is read again after it, and the warnings
    // describe the request sent: that reading gives those of its own that
    // the first did not give, and none twice.
    GivenMessages first_reading;
    std::optional<json::MutableDocument> request = RunHoldingMessages([&] {
        const NoteGivenMessages note(first_reading);
        return read(std::nullopt);
    });
    if (request) return std::move(*request);
    const bool takes_dense = ServiceTakesDenseObjective(client);
    // With takes_dense set, read cannot return empty, so the dereference holds. The form is chosen
    // anew and may now be sparse if the model changed.
    return *RunHoldingMessages([&] {
        const SkipGivenMessages skip(first_reading);
        return read(takes_dense);
    });
}

// Submits nothing, yet building the request can still throw on the model and, for a dense choice,
// ask for the service's version. The document is turned into text only when a copy path is set.
void VantrelAEClient::SolveDryRun(const Poly &objective, const ConstraintList &constraints, bool skip_checks) const {
    const json::MutableDocument request =
        BuildRequest(*this, solver.Get(), objective_format.Get(), objective, constraints, skip_checks);
    if (const auto *path = RequestCopyPath()) detail::WriteRequestCopy(*path, request.Write());
}

}  // namespace libzel
