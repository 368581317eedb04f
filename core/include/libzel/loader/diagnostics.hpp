// What the LP and QPLIB files can hold, tested before a writer opens its
// file, and the report of NaN and infinite values that the readers share.
//
// Findings are grouped: one heading, at most 50 lines, and a last line that
// counts what was left out. Errors become one exception, warnings one
// warning.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libzel/format.hpp"
#include "libzel/poly/symbols.hpp"

namespace libzel {
struct Conditional;
class Model;
class Poly;
class VariableAllocator;
class ConstraintList;
}  // namespace libzel

namespace libzel::loader {

class MessageList {
  public:
    static constexpr std::uint64_t kLimit = 50;

    MessageList() { lines_.reserve(kLimit); }

    // Beyond the limit a finding is only counted, never formatted.
    template <typename... Args>
    void Add(fmt::format_string<Args...> text, Args &&...args) {
        if (count_ < kLimit) lines_.push_back(Format(text, std::forward<Args>(args)...));
        ++count_;
    }
    std::optional<std::string> Compose(std::string_view heading, std::string_view omitted_format) const;
    std::uint64_t count() const noexcept { return count_; }

  private:
    std::vector<std::string> lines_;
    std::uint64_t count_ = 0;
};

struct ModelVariable {
    std::shared_ptr<VariableAllocator> allocator;
    IndexType id;
};

// The variables of the objective and the left-hand sides, each once, by id.
std::vector<ModelVariable> CollectModelVariables(const Model &model);
// Their names, in the same order.
std::vector<std::string> VariableNamesOf(const std::vector<ModelVariable> &variables);

void CheckNameCharacters(std::string_view name, std::string_view kind, std::string_view forbidden,
                         std::string_view format_name, MessageList &errors);
void CheckLpName(std::string_view name, std::string_view kind, MessageList &errors, MessageList &warnings);

inline constexpr std::string_view kReaderNonfiniteHeading =
    "The {} file holds a value that is NaN or infinity, which Vantrel cannot turn into a model. Repair the "
    "following in the file:";

// What ReportNonfiniteValues reports: a coefficient, or a bound of a
// condition, that is NaN or infinite.
bool HasNonfinite(const Poly &p);
bool HasNonfiniteBound(const Conditional &c);
// `heading` is complete (already formatted with the format's name).
std::optional<std::string> ReportNonfiniteValues(const Model &model, std::string_view heading);
// Also refuses quadratic coefficients whose double overflows: in the
// objective, and with `doubles_constraints` in the left-hand sides too.
void CheckFiniteValues(const Model &model, std::string_view format_name, bool doubles_constraints);
// The warnings are added to `warnings`, not given: a save gives them once it
// has read the whole model.
void WarnDuplicateNames(const std::vector<ModelVariable> &variables, const std::vector<std::string> &names,
                        std::vector<std::string> &warnings);
void WarnNonDefaultWeights(const ConstraintList &constraints, std::vector<std::string> &warnings);

// The checks of each writer, in order; they return the variable list and add
// their warnings to `warnings`.
std::vector<ModelVariable> RunLpChecks(const Model &model, bool allow_constant, std::vector<std::string> &warnings);
std::vector<ModelVariable> RunQplibChecks(const Model &model, std::vector<std::string> &warnings);

// Whether the terms that are not constant take only integer values: integer
// coefficients over Binary and Integer variables.
bool HasIntegerTerms(const Poly &poly);
// The right-hand value of a strict condition as written to a file, moved by
// the side's constant term: v -/+ 1e-10. Readers take that as non-strict
// within their tolerance when v is an integer and the written terms take only
// integer values, so there the nearest integer inside the condition is
// written instead.
double StrictUpperValue(const Poly &lhs, double right, double constant);
double StrictLowerValue(const Poly &lhs, double right, double constant);

}  // namespace libzel::loader
