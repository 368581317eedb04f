// A Gurobi model: variables from the allocator, constraints from conditions,
// the quadratic objective, files, the optimisation and its attributes.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "libzel/client/gurobi/gurobi_library.hpp"
#include "libzel/client/version_string.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/constraint/strict_bound.hpp"
#include "libzel/format.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/uncancellable_wait.hpp"

namespace gurobi {
namespace {

// Stands for a missing bound. Gurobi takes any bound of magnitude 1e20 or more as infinite, so a
// real infinity is accepted.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Gurobi's feasibility tolerance lets a strict bound this close through; a
// left-hand side of integer values takes the next integer instead.
constexpr double kStrictShift = 1e-10;

// Before 9.5 Gurobi took no quadratic equality.
bool OlderThan95(const libzel::detail::VersionNumber &v) { return v.major < 9 || (v.major == 9 && v.minor < 5); }

}  // namespace

// Gurobi gives a new model its own copy of the environment, so env_ is switched to that copy:
// parameters set through the returned Model then act on this model, while those set on the source
// environment later do not reach it.
Model Gurobi::NewModel() {
    GRBmodel *model = nullptr;
    CheckError(lib_->GRBnewmodel()(env_, &model, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
               "GRBnewmodel(env_, &model, \"\", 0, nullptr, nullptr, nullptr, nullptr, nullptr)", true);
    // Wrapped before the next check, so that a throw from CheckNotNull still frees the model.
    Model out(model, *this);
    out.env_ = CheckNotNull(lib_->GRBgetenv()(model), "GRBgetenv(model)", true);
    return out;
}

Model::Model(GRBmodel *model, const Gurobi &source) {
    env_holder_ = source.env_holder_;
    env_ = source.env_;
    lib_ = source.lib_;
    // The copy takes only the Gurobi part of this object, without model_, so the deleter does not
    // keep its own model alive in a cycle. It holds the library and the source environment until
    // the model is freed, and its env_ is the source's, since NewModel switches env_ only later. A
    // failed free is logged and not raised, as a deleter must not throw.
    Gurobi checker = *this;
    model_ = std::shared_ptr<GRBmodel>(model, [checker](GRBmodel *m) {
        checker.CheckError(checker.lib().GRBfreemodel()(m), "GRBfreemodel(model)", false);
    });
}

// Record i of the allocator becomes column i in Gurobi. AddConstraint and SetObjective use
// polynomial keys directly as column numbers, so the variables have to be added in this order,
// without gaps.
void Model::AddVariables(const libzel::VariableAllocator &allocator, std::uint32_t count) {
    if (count == 0) return;
    std::vector<double> lb(count), ub(count);
    std::vector<char> types(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const libzel::VariableRecord &record = allocator.record(i);
        // Both bounds are always given, since Gurobi would otherwise take 0 as the default lower
        // bound.
        lb[i] = record.lower_bound.value_or(-kInfinity);
        ub[i] = record.upper_bound.value_or(kInfinity);
        switch (record.type) {
            case libzel::VariableType::Integer: types[i] = 'I'; break;
            case libzel::VariableType::Real: types[i] = 'C'; break;
            default: types[i] = 'B'; break;
        }
    }
    AddVars(std::move(lb), std::move(ub), std::move(types));
}

// The columns start with no constraint coefficients and a zero objective. Gurobi queues them:
// NumVars does not count them until the model is updated, optimised or written.
void Model::AddVars(std::vector<double> lb, std::vector<double> ub, std::vector<char> var_type_chars) {
    CheckError(lib_->GRBaddvars()(model_.get(), static_cast<int>(var_type_chars.size()), 0, nullptr, nullptr, nullptr,
                                  nullptr, lb.data(), ub.data(), var_type_chars.data(), nullptr),
               "GRBaddvars(model_.get(), static_cast<int>(vtype.size()), 0, nullptr, nullptr, nullptr, nullptr, "
               "lb.data(), ub.data(), var_type_chars.data(), nullptr)",
               true);
}

// Sorts the left-hand side into constant, linear and quadratic terms, then adds one or two Gurobi
// constraints. Constants move to the right with their sign turned: for 2x + 3 <= 10, offset is -3
// and the row becomes 2x <= 7. A term of higher degree throws before anything is added, so the
// model stays as it was.
void Model::AddConstraint(const libzel::Constraint &constraint, const libzel::detail::VersionNumber &version) {
    const libzel::Conditional &condition = constraint.conditional();
    std::vector<int> cind, qrow, qcol;
    std::vector<double> cval, qval;
    double offset = 0.0;
    for (const auto &[key, coefficient] : condition.left) {
        switch (key.size()) {
            case 0: offset -= coefficient; break;
            case 1:
                cind.push_back(static_cast<int>(key[0]));
                cval.push_back(coefficient);
                break;
            case 2:
                qrow.push_back(static_cast<int>(key[0]));
                qcol.push_back(static_cast<int>(key[1]));
                qval.push_back(coefficient);
                break;
            default: throw std::invalid_argument("constraint must be quadratic");
        }
    }
    std::string constrname;
    // May run twice for one condition, so it leaves the collected terms untouched. One quadratic
    // term is enough to make the whole row a quadratic constraint.
    auto add = [&](char sense, double rhs) {
        if (qrow.empty()) {
            CheckError(lib_->GRBaddconstr()(model_.get(), static_cast<int>(cind.size()), cind.data(), cval.data(),
                                            sense, rhs, constrname.data()),
                       "GRBaddconstr(model_.get(), static_cast<int>(cind.size()), cind.data(), cval.data(), "
                       "static_cast<char>(sense), rhs, constrname.data())",
                       true);
        } else {
            CheckError(lib_->GRBaddqconstr()(model_.get(), static_cast<int>(cind.size()), cind.data(), cval.data(),
                                             static_cast<int>(qrow.size()), qrow.data(), qcol.data(), qval.data(),
                                             sense, rhs, constrname.data()),
                       "GRBaddqconstr(model_.get(), static_cast<int>(lind.size()), lind.data(), lval.data(), "
                       "static_cast<int>(qrow.size()), qrow.data(), qcol.data(), qval.data(), "
                       "static_cast<char>(sense), rhs, constrname.data())",
                       true);
        }
    };
    const double b = condition.right;
    const bool integral = libzel::detail::IsIntegerValued(condition.left);
    using Op = libzel::ConditionalOperator;
    switch (condition.op) {
        case Op::EQ:
            // The equality becomes a pair of inequalities with the same right-hand side: q + 3 = 5
            // gives q <= 2 and q >= 2.
            if (!qrow.empty() && OlderThan95(version)) {
                add('<', offset + b);
                add('>', offset + b);
            } else {
                add('=', offset + b);
            }
            break;
        case Op::LE: add('<', offset + b); break;
        case Op::GE: add('>', offset + b); break;
        // With real terms, x < 5 is sent as x <= 5 - 1e-10. The integer bound is worked out from
        // the left-hand side and b before offset is added, because condition.left still contains
        // the constant.
        case Op::LT:
            add('<', offset + (integral ? libzel::detail::StrictUpperBound(condition.left, b) : b - kStrictShift));
            break;
        case Op::GT:
            add('>', offset + (integral ? libzel::detail::StrictLowerBound(condition.left, b) : b + kStrictShift));
            break;
        // Here right is the upper end and lower the lower end, and both move by the constant: 1 <=
        // x + 2 <= 6 gives x <= 4 and x >= -1.
        case Op::BW:
            add('<', offset + condition.right);
            add('>', offset + condition.lower);
            break;
    }
}

// Meant for a model whose objective is still empty: only the terms present are set, so older
// linear coefficients would remain and quadratic terms would add up. Terms ahead of one with too
// high a degree are already set when the throw comes.
void Model::SetObjective(const libzel::Poly &objective) {
    std::vector<int> rows, cols;
    std::vector<double> values;
    for (const auto &[key, coefficient] : objective) {
        switch (key.size()) {
            case 0:
                CheckError(lib_->GRBsetdblattr()(model_.get(), "ObjCon", coefficient),
                           "GRBsetdblattr(model_.get(), \"ObjCon\", value)", true);
                break;
            case 1:
                CheckError(lib_->GRBsetdblattrelement()(model_.get(), "Obj", static_cast<int>(key[0]), coefficient),
                           "GRBsetdblattrelement(model_.get(), \"Obj\", idx, value)", true);
                break;
            case 2:
                rows.push_back(static_cast<int>(key[0]));
                cols.push_back(static_cast<int>(key[1]));
                values.push_back(coefficient);
                break;
            default: throw std::out_of_range("Poly must be quadratic");
        }
    }
    if (!rows.empty()) AddQpTerms(std::move(rows), std::move(cols), std::move(values));
}

// The three vectors run in parallel, one entry per term. Gurobi adds these to the quadratic terms
// the model has and sums repeated pairs.
void Model::AddQpTerms(std::vector<int> qrow, std::vector<int> qcol, std::vector<double> qval) {
    CheckError(lib_->GRBaddqpterms()(model_.get(), static_cast<int>(qrow.size()), qrow.data(), qcol.data(),
                                     qval.data()),
               "GRBaddqpterms(model_.get(), static_cast<int>(qrow.size()), qrow.data(), qcol.data(), qval.data())",
               true);
}

// Gurobi picks the format from the file's ending, such as .lp for the model or .sol for its
// solution, which is why WritePrivateCopy keeps the ending of the requested path.
void Model::Write(const std::filesystem::path &filename) {
    int code = 0;
    {
        // A file may wait on its disk: the host's other threads run. The
        // library may hold locks of its own meanwhile: no cancel acts inside.
        const libzel::UncancellableWait wait;
        code = lib_->GRBwrite()(model_.get(), filename.string().c_str());
    }
    CheckError(code, kWriteCall, true);
}

// Blocks until the solver stops. An infeasible model or a reached time limit is no error here; the
// Status attribute tells.
void Model::Optimize() { CheckError(lib_->GRBoptimize()(model_.get()), "GRBoptimize(model_.get())", true); }

// Called from another thread while Optimize runs. It only asks for a stop and returns at once;
// Optimize returns later. GRBterminate gives no code to check.
void Model::Terminate() const { lib_->GRBterminate()(model_.get()); }

// Raises a GurobiError that carries the code, from which QueryModelAttribute tells an attribute
// without a value from a real failure.
int Model::GetIntAttr(const char *name) {
    int value = 0;
    CheckError(lib_->GRBgetintattr()(model_.get(), name, &value),
               libzel::Format("GRBgetintattr(model_.get(), \"{}\", &value)", name), true);
    return value;
}

double Model::GetDblAttr(const char *name) {
    double value = 0.0;
    CheckError(lib_->GRBgetdblattr()(model_.get(), name, &value),
               libzel::Format("GRBgetdblattr(model_.get(), \"{}\", &value)", name), true);
    return value;
}

int Model::NumVars() { return GetIntAttr("NumVars"); }

std::vector<double> Model::GetX() {
    const int num_variables = NumVars();
    std::vector<double> result(static_cast<std::size_t>(num_variables));
    CheckError(lib_->GRBgetdblattrarray()(model_.get(), "X", 0, num_variables, result.data()),
               "GRBgetdblattrarray(model_.get(), \"X\", 0, num_variables, result.data())", true);
    return result;
}

// Reads the pool solution chosen by the SolutionNumber parameter, so ReadGurobiResult sets that
// before each call.
std::vector<double> Model::GetXn() {
    const int num_variables = NumVars();
    std::vector<double> result(static_cast<std::size_t>(num_variables));
    CheckError(lib_->GRBgetdblattrarray()(model_.get(), "Xn", 0, num_variables, result.data()),
               "GRBgetdblattrarray(model_.get(), \"Xn\", 0, num_variables, result.data())", true);
    return result;
}

std::vector<std::string> Model::GetVarNames() {
    const int num_variables = NumVars();
    // The strings belong to Gurobi, so they are copied below and never freed here.
    std::vector<char *> var_names_ptr_vec(static_cast<std::size_t>(num_variables), nullptr);
    CheckError(lib_->GRBgetstrattrarray()(model_.get(), "VarName", 0, num_variables, var_names_ptr_vec.data()),
               "GRBgetstrattrarray(model_.get(), \"VarName\", 0, num_variables, var_names_ptr_vec.data())", true);
    std::vector<std::string> names;
    names.reserve(var_names_ptr_vec.size());
    for (const char *name : var_names_ptr_vec) names.emplace_back(name != nullptr ? name : "");
    return names;
}

// One of Gurobi's type letters per column, in column order; GurobiSolutionToValues uses them to
// decide how each value is snapped.
std::vector<char> Model::GetVarTypes() {
    const int num_variables = NumVars();
    std::vector<char> var_type_chars(static_cast<std::size_t>(num_variables));
    CheckError(lib_->GRBgetcharattrarray()(model_.get(), "VType", 0, num_variables, var_type_chars.data()),
               "GRBgetcharattrarray(model_.get(), \"VType\", 0, num_variables, var_type_chars.data())", true);
    return var_type_chars;
}

}  // namespace gurobi
