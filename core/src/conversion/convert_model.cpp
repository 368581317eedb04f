#include "libzel/conversion/convert_model.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "libzel/conversion/encoding.hpp"
#include "libzel/conversion/intermediate_model.hpp"
#include "libzel/conversion/planning.hpp"
#include "libzel/conversion/quadratization.hpp"
#include "libzel/conversion/remap.hpp"
#include "libzel/conversion/spin_conversion.hpp"
#include "libzel/conversion/substitution.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace detail {
namespace {

constexpr std::size_t kBinary = 0, kIsing = 1;

// Runs a stage that replaces variables and composes what it replaced into
// the state's mapping.
template <typename Stage>
void RunStage(ConversionState &state, const Poly &reference, Stage &&stage) {
    IntermediateMappingBody replaced = stage(state);
    state.mapping = Compose(state.mapping, std::move(replaced), state.TargetOf(reference));
}

bool IssuesVariables(const ConversionFlags &flags) {
    return flags.integer_to_binary || flags.real_to_binary || flags.reduce_degree || flags.binary_to_ising ||
           flags.ising_to_binary;
}

int HigherOf(const AcceptableDegrees::PerVariableType &table) {
    return static_cast<int>(std::max(table[kBinary], table[kIsing]));
}

// The objective, else the first constraint left-hand side with variables;
// left-hand sides of another allocator are refused.
const Poly &FindReference(const Model &model) {
    const Poly *reference = model.objective().get();
    for (const std::shared_ptr<Constraint> &constraint : model.constraints()) {
        const Poly &left = constraint->conditional().left;
        if (!left.allocator()) continue;
        if (!reference->allocator()) {
            reference = &left;
        } else if (left.allocator() != reference->allocator()) {
            ThrowAllocatorMismatch();
        }
    }
    return *reference;
}

}  // namespace
}  // namespace detail

namespace {

std::pair<Model, IntermediateMapping> Convert(const Model &model, const AcceptableDegrees &degrees,
                                              const ConversionOptions &given_options) {
    using namespace detail;
    const ConversionOptions options = given_options;
    ConversionState state = PlanConversion(*model.objective(), model.constraints(), degrees, options);
    const Poly &reference = FindReference(model);
    const std::uint64_t input_count = reference.allocator() ? reference.allocator()->size() : 0;
    // The stages issue their variables from a copy (with the same ids,
    // names and counters), so repeated conversions of one model give the
    // same result and the user's allocator never grows.
    if (IssuesVariables(state.flags)) {
        if (reference.allocator()) state.allocator = std::make_shared<VariableAllocator>(*reference.allocator());
        // The stages rewrite polynomials that planning scanned.
        state.scan_current = false;
    }
    const bool ishikawa = options.quadratization_method == QuadratizationMethod::IshikawaKZFD;

    if (state.flags.integer_to_binary) {
        RunStage(state, reference,
                 [&](ConversionState &s) { return IntegerToBinary(s, options.integer_encoding_method); });
    }
    if (state.flags.real_to_binary) {
        RunStage(state, reference, [&](ConversionState &s) { return RealToBinary(s, options.real_encoding_method); });
    }
    if (state.flags.reduce_degree && !ishikawa) {
        RunStage(state, reference, IsingToBinary);
        const TargetDegrees targets{HigherOf(degrees.objective), HigherOf(degrees.equality_constraints),
                                    HigherOf(degrees.inequality_constraints)};
        const bool quadratic_equalities = degrees.equality_constraints[kBinary] >= Degree::Quadratic ||
                                          degrees.equality_constraints[kIsing] >= Degree::Quadratic;
        std::vector<Constraint> added = ReduceDegreeBySubstitution(state, reference, targets,
                                                                   options.substitution_multiplier,
                                                                   quadratic_equalities);
        AddSubstitutionConstraints(state, std::move(added));
    }
    if (state.flags.reduce_degree && ishikawa) {
        RunStage(state, reference, IsingToBinaryMixed);
        QuadratizeModel(state);
    }
    if (state.flags.binary_to_ising) RunStage(state, reference, BinaryToIsing);
    if (state.flags.ising_to_binary) RunStage(state, reference, IsingToBinary);
    RemapVariables(state, reference, input_count);
    ConversionOutput output = BuildIntermediateModel(state, model.constraints());
    return {std::move(output.model), IntermediateMapping(reference.allocator(), std::move(output.mapping))};
}

}  // namespace

std::pair<Model, IntermediateMapping> ConvertModel(const Model &model, const AcceptableDegrees &degrees,
                                                   const ConversionOptions &options) {
    // The conversion refers into the model until it returns, and penalty
    // builds warn: what a warning's sink runs may change the model (its
    // objective in place, too), so the warnings wait for the reading's end.
    return RunHoldingMessages([&] { return Convert(model, degrees, options); });
}

}  // namespace libzel
