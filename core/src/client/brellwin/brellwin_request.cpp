// The legacy request: parameters, the constraints as penalty, multiplier and
// condition, and the objective (dense upper triangle or term list), into
// which the constraints the service cannot take are folded as penalties.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "libzel/client/brellwin/brellwin_client.hpp"
#include "libzel/client/dense_objective.hpp"
#include "libzel/client/request_checks.hpp"
#include "libzel/client/settings_json.hpp"
#include "libzel/client/term_list.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace {

using Op = ConditionalOperator;

// Binary variables up to degree 2; no other variable type.
constexpr detail::DegreeArray kBinaryQuadratic{2, 0, 0, 0};

// A polynomial without variables has no largest id and leaves the running maximum as it was.
void RaiseToMaxId(std::uint32_t &largest, const Poly &poly) {
    if (const auto id = detail::MaxVariableId(poly)) largest = std::max(largest, *id);
}

// Appends one entry: the penalty's terms, its multiplier, and a condition made of left terms, an
// operator text and a right-hand number. The penalty is written without the weight, which travels
// separately as the multiplier.
void WriteCondition(json::MutArray out, const Poly &penalty, double multiplier, const Poly &left,
                    std::string_view op, double right) {
    json::MutObject object = out.PushObject();
    detail::WritePolyTerms(penalty, object, "penalty");
    object.AddReal("multiplier", multiplier);
    json::MutObject condition = object.AddObject("condition");
    detail::WritePolyTerms(left, condition, "left");
    condition.AddString("op", op).AddReal("right", right);
}

// BW has no text of its own and would throw here; WriteConstraints splits a range into GE and LE
// before it gets this far.
std::string_view OperatorText(Op op) {
    switch (op) {
        case Op::EQ: return "EQ";
        case Op::LE: return "LE";
        case Op::GE: return "GE";
        case Op::LT: return "LT";
        case Op::GT: return "GT";
        default: throw std::invalid_argument("unsupported relational operator");
    }
}

// The dense form pays when the triangle is well filled; a polynomial held
// as terms with a product of three or more variables has no dense form.
bool DensePreferred(const Poly &poly, std::uint64_t min_size) {
    const auto max_id = detail::MaxVariableId(poly);
    // Without variables and without a minimum, n would be 0 and the comparison at the end would
    // hold for any size, choosing an empty matrix.
    if (min_size == 0 && !max_id) return false;
    if (poly.sparse_form() == nullptr) {
        for (const auto &[key, c] : poly) {
            if (key.size() >= 3) return false;
        }
    }
    // Ids start at 0, so the variable count is the largest id plus one; 1ull makes the sum 64 bits
    // wide, as the highest 32-bit id would otherwise wrap to 0. With a largest id of 9 and no
    // minimum, n is 10 and the triangle has 55 entries, so dense is preferred from 17 terms on
    // (0.3 * 55 = 16.5).
    const auto n = static_cast<double>(max_id ? std::max<std::uint64_t>(*max_id + 1ull, min_size) : min_size);
    return static_cast<double>(poly.size()) >= 0.3 * n * (n + 1) / 2;
}

}  // namespace

namespace detail {

// Penalties, left sides and the objective share this one term layout, with the coefficient after
// the variables; changing it here changes all three.
void WritePolyTerms(const Poly &poly, json::MutObject object, std::string_view key) {
    WriteTermList(poly, object, key, CoefficientPlace::Last);
}

}  // namespace detail

// Plain text, because this writer also fills the request; a masked value would be sent as the
// setting itself.
void BrellwinClient::WriteOutputs(json::MutObject object, const BrellwinClientParametersOutputs &outputs) {
    SettingsToJson(outputs.settings(), object, SecretText::Plain);
}

void BrellwinClient::WriteParameters(json::MutObject object, const BrellwinClientParameters &parameters) {
    WriteOutputs(object.AddObject("outputs"), parameters.outputs);
    SettingsToJson(parameters.settings(), object, SecretText::Plain);
}

// The parameters go straight into the root, and BuildRequest later adds the constraints and the
// objective to that same root.
json::MutableDocument BrellwinClient::ParametersToJson(const BrellwinClientParameters &parameters) {
    json::MutableDocument document;
    WriteParameters(document.Root(), parameters);
    return document;
}

// Writes either "polynomial" or the pair "matrix" and "constant", never both forms. The min_size
// argument is a variable count, not an id: it widens the matrix to cover variables that occur only
// in the constraints.
void BrellwinClient::WriteObjective(const Poly &objective, json::MutObject root, std::uint64_t min_size,
                                    ObjectiveFormat format) {
    detail::ObjectiveFormatOptions options;
    options.min_variable_count = min_size;
    // Only a preference: SelectObjectiveFormat weighs it together with the requested format and
    // returns whether to write the dense form.
    options.dense_is_smaller = DensePreferred(objective, min_size);
    if (!detail::SelectObjectiveFormat(format, objective, options)) {
        detail::WritePolyTerms(objective, root, "polynomial");
        return;
    }
    const auto max_id = detail::MaxVariableId(objective);
    // Must follow the same size rule as DensePreferred. An objective with largest id 2 and a
    // min_size of 5 gives n = 5, so the rows hold 5, 4, 3, 2 and 1 entries.
    const std::uint64_t n = max_id ? std::max<std::uint64_t>(*max_id + 1ull, min_size) : min_size;
    detail::DenseObjective dense(n);
    detail::PolyToDenseMatrix(objective, dense);
    json::MutArray matrix = root.AddArray("matrix");
    for (std::uint64_t i = 0; i < n; ++i) {
        json::MutArray row = matrix.PushArray();
        // The triangle is stored flat, row after row. Row i starts at its diagonal entry and has n
        // - i entries, which is why j begins at i.
        const double *entry = dense.upper_triangle.data() + dense.RowStart(i);
        for (std::uint64_t j = i; j < n; ++j) row.PushReal(*entry++);
    }
    // The constant term belongs to no pair of variables, so it has a member of its own beside the
    // matrix.
    root.AddReal("constant", dense.constant);
}

// Writes the conditions the service can take and returns two things for the objective: the largest
// variable id met, and the sum of the penalties that had to be folded. The id is 0 both for
// variable 0 and when no variable was met. With converted set, the degree check on penalties is
// skipped.
std::pair<std::uint32_t, Poly> BrellwinClient::WriteConstraints(const ConstraintList &constraints,
                                                                 json::MutObject root,
                                                                 const detail::DegreeArray &acceptable,
                                                                 bool converted) {
    json::MutArray out = root.AddArray("constraints");
    std::uint32_t largest = 0;
    Poly folded;
    for (const auto &constraint : constraints) {
        const Conditional &c = constraint->conditional();
        // A range is sent as two conditions sharing the penalty: halved, the
        // two add up to the range's penalty.
        Poly penalty = constraint->GetPenalty();
        if (c.op == Op::BW) penalty /= 2.0;
        if (!converted && !detail::WithinDegrees(penalty, acceptable))
            throw std::invalid_argument("the degree of the penalty polynomial is too high to solve");
        RaiseToMaxId(largest, penalty);
        // The left side decides the route: within the accepted degrees the constraint is sent as a
        // condition, otherwise only its penalty survives, as part of the objective.
        if (detail::WithinDegrees(c.left, acceptable)) {
            RaiseToMaxId(largest, c.left);
            const double multiplier = constraint->weight();
            // A range 1 <= f <= 3 becomes f GE 1 and f LE 3, both with the full weight as
            // multiplier; only the penalty is halved, so w * p/2 twice gives w * p.
            if (c.op == Op::BW) {
                WriteCondition(out, penalty, multiplier, c.left, "GE", c.lower);
                WriteCondition(out, penalty, multiplier, c.left, "LE", c.right);
            } else {
                WriteCondition(out, penalty, multiplier, c.left, OperatorText(c.op), c.right);
            }
        } else {
            // Nothing is written for this constraint, so no multiplier goes out with it: the
            // weight has to be inside the penalty already. The constraint's own penalty is added,
            // not the local copy that may have been halved.
            folded += constraint->GetWeightedPenalty();
        }
    }
    return {largest, std::move(folded)};
}

// Builds the whole request in a fixed order: model check, parameters, constraints, objective. The
// constraints must come before the objective, since they yield the folded penalties and the
// variable count it needs.
json::MutableDocument BrellwinClient::BuildRequest(const Poly &objective, const ConstraintList &constraints,
                                                   bool converted) const {
    // One reading of the model that runs no host code: the penalty builds'
    // warnings come out after it, before anything is written or sent.
    return RunHoldingMessages([&] {
        if (!converted) {
            detail::CheckRequestModel(objective, constraints, kBinaryQuadratic, "BrellwinClient",
                                      "the degree of the objective polynomial is too high to solve. The binary "
                                      "quadratic polynomial or binary matrix is required.");
        }
        json::MutableDocument document = ParametersToJson(parameters);
        json::MutObject root = document.Root();
        const ObjectiveFormat format = values_.objective_format;
        // Without constraints the request has no "constraints" member at all, and the objective
        // alone sets the matrix size.
        if (constraints.empty()) {
            WriteObjective(objective, root, 0, format);
            return document;
        }
        auto [largest, folded] = WriteConstraints(constraints, root, kBinaryQuadratic, converted);
        // The objective is added to the folded sum, which is a local value, so the caller's
        // polynomial stays unchanged.
        folded += objective;
        // Turns the largest id into a count, in 64 bits so that the highest id does not wrap: a
        // largest id of 4 means at least 5 variables.
        WriteObjective(folded, root, std::uint64_t{largest} + 1, format);
        return document;
    });
}

// Builds the request but sends nothing. The build runs even when no copy path is set, so a model
// that BuildRequest rejects still throws here.
void BrellwinClient::SolveDryRun(const Poly &objective, const ConstraintList &constraints, bool converted) const {
    const json::MutableDocument request = BuildRequest(objective, constraints, converted);
    if (const auto *path = detail::DataCopyPath(values_.write_request_data))
        detail::WriteRequestCopy(*path, request.Write());
}

}  // namespace libzel
