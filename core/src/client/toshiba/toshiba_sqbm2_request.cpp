// The SQBM+ upload: the problem form the solver takes, its body and the
// service path with the query string.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "libzel/ascii_case.hpp"
#include "libzel/client/client_base.hpp"
#include "libzel/client/toshiba/sqbm_hdf5.hpp"
#include "libzel/client/toshiba/sqbm_qplib.hpp"
#include "libzel/client/toshiba/toshiba_sqbm2_client.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/constraint/range.hpp"
#include "libzel/format.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace {

void WarnSparse(std::string_view reason) {
    Warn(Format("the objective function is sent in a sparse format because {}.", reason));
}

// The degree is looked up by variable type, so one real variable in any term is enough, and a
// constant polynomial gives false.
bool HasReal(const Poly &poly) {
    return detail::GetDegreePerVariableType(poly)[static_cast<std::size_t>(VariableType::Real)] > 0;
}

}  // namespace

// Body and offset come from the same writer call and belong together: SolveImpl adds the offset to
// the value of the result and of each of its others. The path names the solver that the body was
// written for.
ToshibaSQBM2ClientRequest ToshibaSQBM2Client::BuildRequest(const Poly &objective, const ConstraintList &constraints,
                                                           bool converted) const {
    const ToshibaSQBM2ClientSolver solver = values_.solver;
    const std::string_view name = EnumMemberName(solver);
    // The name becomes part of the path, and the switch below has no default: a value without a
    // name would otherwise go out with an empty body.
    if (name.empty()) throw std::invalid_argument("Invalid solver type set");
    const ObjectiveFormat format = values_.objective_format;

    if (solver == ToshibaSQBM2ClientSolver::Qplib && constraints.empty())
        Warn("it is recommended to use the qubo solver instead of qplib for input without constraints");

    // Each reading of the model runs no host code, its warnings given after
    // it, before anything is written or sent. The qplib solver takes a
    // problem with a real variable as text from version 2.0.0 on: where the
    // reading finds one, the service's version is asked (a wait that lets
    // the other threads in) and the model is read again.
    std::optional<bool> takes_text;
    // An empty return means that the version must be known first. The captures are by reference,
    // so a second run sees the takes_text set between the two.
    const auto build = [&]() -> std::optional<ToshibaSQBM2ClientRequest> {
        ToshibaSQBM2ClientRequest built;
        // The writers return records of two shapes, one with `body` and one with `text`; the
        // member to move is chosen at compile time.
        auto take = [&built](auto &&problem) {
            if constexpr (requires { problem.body; }) {
                built.body = std::move(problem.body);
            } else {
                built.body = std::move(problem.text);
            }
            built.offset = problem.offset;
        };
        switch (solver) {
            case ToshibaSQBM2ClientSolver::Pubo:
                if (format == ObjectiveFormat::Dense) WarnSparse("the pubo solver has no dense format");
                take(detail::MakeQplibText(objective, constraints, true));
                break;
            case ToshibaSQBM2ClientSolver::Qplib: {
                // Only the left sides of the constraints are searched, as the right sides are
                // plain numbers.
                const bool real =
                    HasReal(objective) ||
                    std::any_of(constraints.begin(), constraints.end(),
                                [](const auto &c) { return HasReal(c->conditional().left); });
                // Leaves before a warning is given or a body is written, so the second reading
                // repeats neither.
                if (real && !takes_text) return std::nullopt;
                if (real && *takes_text) {
                    if (format == ObjectiveFormat::Dense)
                        WarnSparse("the qplib solver has no dense format for a problem that holds a real variable");
                    take(detail::MakeQplibText(objective, constraints, false));
                } else {
                    // Reached without a real variable, where the version is never asked, or with
                    // one when the service does not take text.
                    take(detail::WriteQplibHdf5(objective, constraints, converted, false, format));
                }
                break;
            }
            case ToshibaSQBM2ClientSolver::Qubo:
                if (constraints.empty()) {
                    take(detail::WriteQuboHdf5(objective, converted, values_.compression, format));
                } else {
                    Poly sent;
                    // This solver gets a single polynomial, so the constraints enter it as
                    // weighted penalties. The offset is then that of the whole sum, not of the
                    // objective alone.
                    for (const auto &constraint : constraints) sent += constraint->GetWeightedPenalty();
                    sent += objective;
                    take(detail::WriteQuboHdf5(sent, converted, values_.compression, format));
                }
                break;
        }
        return built;
    };
    // Runs the reading at most twice: once takes_text holds a value, true or false, the empty
    // return cannot be reached, even if the model changed during the wait. GetVersion stays
    // outside RunHoldingMessages because it waits on the service.
    std::optional<ToshibaSQBM2ClientRequest> built;
    while (!(built = RunHoldingMessages(build))) takes_text = detail::SqbmServiceAbove200(GetVersion());
    ToshibaSQBM2ClientRequest request = std::move(*built);
    std::string path = "/solver/";
    // A member named Qplib gives "/solver/qplib", followed by the query string.
    for (const char ch : name) path += detail::ToLowerAscii(ch);
    request.path = path + BuildQuery();
    return request;
}

// Goes through the same BuildRequest as Solve, so it throws and warns alike, but uploads nothing.
// It can still contact the service for its version when the qplib solver meets a real variable.
// The body is kept only if a copy path is set.
void ToshibaSQBM2Client::SolveDryRun(const Poly &objective, const ConstraintList &constraints,
                                     bool converted) const {
    const ToshibaSQBM2ClientRequest request = BuildRequest(objective, constraints, converted);
    if (const auto *path = detail::DataCopyPath(values_.write_request_data))
        detail::WriteRequestCopy(*path, request.body);
}

}  // namespace libzel
