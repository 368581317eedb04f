// One Gurobi optimisation: the progress callback, the run on a thread of its
// own, the solution file, and the reading of the outcome.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

#include "libzel/client/client_base.hpp"
#include "libzel/client/gurobi/gurobi_client.hpp"
#include "libzel/client/gurobi/gurobi_library.hpp"
#include "libzel/client/interruptible.hpp"
#include "libzel/client/private_folder.hpp"
#include "libzel/format.hpp"
#include "libzel/process/keyboard_interrupt.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/uncancellable_wait.hpp"
#include "libzel/process/whole_file.hpp"

namespace libzel {
namespace {

std::int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Gurobi's answer for an attribute it holds no value of: data not
// available, no IIS for a feasible model, not for a MIP.
bool IsUnavailable(int code) { return code == 10005 || code == 10015 || code == 10016; }

template <typename Read>
auto QueryModelAttribute(std::string_view name, Read read) -> std::optional<decltype(read())> {
    std::string unavailable;
    try {
        return read();
    } catch (const gurobi::GurobiError &e) {
        if (!IsUnavailable(e.code())) throw;
        unavailable = Format("failed to query model attribute {}; {}: {}", name, e.code(), e.what());
    }
    // Logged once the handler is left, as every line is.
    Log(LogLevel::debug, std::move(unavailable));
    return std::nullopt;
}

// The callback's what-code at each where-code it reads; 0 for the others.
int ProgressWhat(int where) {
    switch (where) {
        case 2: return 2001;  // simplex objective
        case 3: return 3000;  // MIP best objective
        case 4: return 4003;  // MIP solution best objective
        case 5: return 5003;  // MIP node best objective
        case 7: return 7002;  // barrier primal objective
        default: return 0;
    }
}

}  // namespace

namespace detail {

int GurobiProgressCallback(gurobi::GRBmodel *, void *cbdata, int where, void *usrdata) {
    const int what = ProgressWhat(where);
    if (what == 0) return 0;
    auto *data = static_cast<GurobiCallbackData *>(usrdata);
    const std::int64_t now = SteadyNanoseconds();
    double value = 0.0;
    const int code = data->lib->GRBcbget()(cbdata, where, what, &value);
    if (code != 0) return code;
    if (data->time_stamps.empty() || data->time_stamps.back().first > value)
        data->time_stamps.emplace_back(value, static_cast<double>(now - data->start_ns) / 1e6);
    return 0;
}

GurobiClientResult ReadGurobiResult(gurobi::Model &model, double response_time,
                                    std::vector<std::pair<double, double>> time_stamps) {
    GurobiClientResult r;
    r.time_stamps = std::move(time_stamps);
    r.response_time = response_time;
    const int status = model.GetIntAttr("Status");
    r.status = static_cast<gurobi::OptimizationStatusCode>(status >= 0 && status <= 17 ? status : 0);
    r.runtime = model.GetDblAttr("Runtime");
    r.x = QueryModelAttribute("X", [&] { return model.GetX(); });
    auto dbl = [&](const char *name) { return QueryModelAttribute(name, [&] { return model.GetDblAttr(name); }); };
    auto integer = [&](const char *name) { return QueryModelAttribute(name, [&] { return model.GetIntAttr(name); }); };
    r.obj_val = dbl("ObjVal");
    r.obj_bound = dbl("ObjBound");
    r.obj_bound_c = dbl("ObjBoundC");
    r.mip_gap = dbl("MIPGap");
    r.int_vio = dbl("IntVio");
    r.bound_vio = dbl("BoundVio");
    r.constr_vio = dbl("ConstrVio");
    r.iter_count = dbl("IterCount");
    r.bar_iter_count = integer("BarIterCount");
    r.node_count = dbl("NodeCount");
    r.farkas_proof = dbl("FarkasProof");
    r.sol_count = integer("SolCount");
    if (r.sol_count) {
        const int n = *r.sol_count;
        r.pool_obj_bound = dbl("PoolObjBound");
        r.pool_obj_val.emplace();
        r.xn.emplace();
        for (int i = 0; i < n; ++i) {
            model.CheckError(model.lib().GRBsetintparam()(model.env(), "SolutionNumber", i),
                             "GRBsetintparam(env_, \"SolutionNumber\", v)", true);
            if (auto value = dbl("PoolObjVal")) r.pool_obj_val->push_back(*value);
            if (auto values = QueryModelAttribute("Xn", [&] { return model.GetXn(); }))
                r.xn->push_back(std::move(*values));
        }
        // A pool list is complete or absent.
        if (r.pool_obj_val->size() < static_cast<std::size_t>(n)) r.pool_obj_val.reset();
        if (r.xn->size() < static_cast<std::size_t>(n)) r.xn.reset();
    }
    r.var_names = model.GetVarNames();
    r.var_types = model.GetVarTypes();
    return r;
}

std::vector<double> GurobiSolutionToValues(const GurobiClientResult &result, std::uint32_t n,
                                           const std::vector<double> &solution) {
    std::vector<double> values(n, std::numeric_limits<double>::quiet_NaN());
    if (solution.size() > n)
        throw std::runtime_error("length of solution is more than number of intermediate variables");
    // A value at most this far from its type's grid is taken as on it.
    constexpr double kSnap = 1e-4;
    for (std::size_t i = 0; i < solution.size(); ++i) {
        const double v = solution[i];
        const char type = i < result.var_types.size() ? result.var_types[i] : '\0';
        switch (type) {
            case 'C': values[i] = v; break;
            case 'I': {
                const double r = std::round(v);
                if (std::abs(v - r) <= kSnap) {
                    values[i] = r;
                } else {
                    Log(LogLevel::error, "the returned variable value is out of range");
                    values[i] = v;
                }
                break;
            }
            case 'B':
                if (std::abs(v) <= kSnap) {
                    values[i] = 0.0;
                } else if (std::abs(v - 1.0) <= kSnap) {
                    values[i] = 1.0;
                } else {
                    Log(LogLevel::error, "the returned variable value is out of range");
                    values[i] = v;
                }
                break;
            default: throw std::runtime_error("unknown variable type");
        }
    }
    return values;
}

namespace {

// Gurobi's code for a file it cannot write.
constexpr int kFileWriteError = 10013;

// Has Gurobi write the model or its solution to a private file of `path`'s
// ending and reads the file back into `bytes`. The reason of a failure, or
// empty; GRBwrite's own failure leaves as its GurobiError.
std::string WritePrivateCopy(gurobi::Model &model, const std::string &path, std::string &bytes) {
    const PrivateFolder folder;
    if (folder.path().empty()) return folder.failure();
    const std::filesystem::path file = folder.path() / ("copy" + std::string(FileEnding(path)));
    model.Write(file);
    try {
        bytes = ReadWholeFile(file);
    } catch (const KeyboardInterrupt &) {
        throw;
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return {};
}

}  // namespace

void WriteGurobiRequestCopy(gurobi::Model &model, std::string path) {
    std::string bytes;
    std::string reason = WritePrivateCopy(model, path, bytes);
    if (reason.empty()) reason = WriteWholeFile(path, bytes);
    if (reason.empty()) return;
    // Nothing has been optimised yet: the call ends as a GRBwrite of the path would.
    throw gurobi::GurobiError(kFileWriteError,
                              Format("failed to call Gurobi C API {}:{}: could not write the request to {}: {}",
                                     gurobi::kWriteCall, kFileWriteError, path, reason));
}

void WriteGurobiResponseCopy(gurobi::Model &model, std::string path) {
    std::string bytes;
    std::string reason;
    try {
        reason = WritePrivateCopy(model, path, bytes);
    } catch (const gurobi::GurobiError &e) {
        if (IsUnavailable(e.code())) throw;
        reason = e.what();
    }
    if (!reason.empty()) {
        WarnUnwrittenCopy(path, "the response", reason);
        return;
    }
    WriteDataFile(path, bytes, "the response");
}

}  // namespace detail

GurobiClientResult GurobiClient::Solve(const Poly &objective, const ConstraintList &constraints,
                                       bool skip_checks) const {
    auto model = std::make_shared<gurobi::Model>(BuildModel(objective, constraints, skip_checks));
    if (values_.write_request_data && !values_.write_request_data->empty())
        detail::WriteGurobiRequestCopy(*model, *values_.write_request_data);
    const std::int64_t t0 = SteadyNanoseconds();
    auto data = std::make_shared<detail::GurobiCallbackData>(detail::GurobiCallbackData{model->shared_lib(), t0, {}});
    model->CheckError(model->lib().GRBsetcallbackfunc()(model->get(), &detail::GurobiProgressCallback, data.get()),
                      "GRBsetcallbackfunc(model_.get(), cb, &data)", true);
    // The optimisation thread shares the model, its environment, the library
    // and the callback data; Ctrl+C ends the run through GRBterminate.
    RunInterruptible([model, data] { model->Optimize(); }, [model] { model->Terminate(); });
    if (values_.write_response_data && !values_.write_response_data->empty()) {
        std::string not_written;
        try {
            detail::WriteGurobiResponseCopy(*model, *values_.write_response_data);
        } catch (const gurobi::GurobiError &e) {
            // No solution to write (an infeasible model) is an outcome, not a failure.
            if (!IsUnavailable(e.code())) throw;
            not_written = Format("no solution file written: {}", e.what());
        }
        // Warned once the handler is left: the warning may run host code.
        if (!not_written.empty()) Warn(std::move(not_written));
    }
    const double response_time = static_cast<double>(SteadyNanoseconds() - t0) / 1e6;
    return detail::ReadGurobiResult(*model, response_time, std::move(data->time_stamps));
}

}  // namespace libzel
