// Python names of the Gurobi parameters and their application to a model.
#include "libzel/client/gurobi/gurobi_parameters.hpp"

#include <cctype>
#include <utility>

#include "libzel/client/gurobi/gurobi_library.hpp"

namespace libzel {
namespace {

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string GurobiPythonName(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 8);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i > 0 && IsUpper(c)) {
            const char before = name[i - 1];
            const bool after_lower = i + 1 < name.size() && IsLower(name[i + 1]);
            if (IsLower(before) || (IsUpper(before) && after_lower)) out.push_back('_');
        }
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

// Never destroyed: a pool job may write a client's parameters while the
// process exits.
const std::array<std::string, kGurobiParameterCount> &GurobiPythonNames() {
    // Built on the first call; initialisation of a local static is thread-safe, so concurrent
    // first callers are fine.
    static const auto &names = *[] {
        auto *out = new std::array<std::string, kGurobiParameterCount>;
        for (std::size_t i = 0; i < kGurobiParameterCount; ++i)
            (*out)[i] = GurobiPythonName(kGurobiParameters[i].gurobi_name);
        return out;
    }();
    return names;
}

// Applies the parameters in table order, whether or not they differ from Gurobi's defaults. The
// first one refused throws, and those before it stay set.
void SetGurobiParameters(const GurobiClientParameters &parameters, gurobi::Gurobi &model) {
    for (std::size_t i = 0; i < kGurobiParameterCount; ++i) {
        std::string name(kGurobiParameters[i].gurobi_name);
        const GurobiParameterValue &value = parameters.values[i];
        // The first entry is sent as an integer whatever it holds: 1 for a bool that is true, 0
        // for anything else.
        if (i == 0) {
            const bool *flag = std::get_if<bool>(&value);
            model.SetIntParam(std::move(name), flag != nullptr && *flag ? 1 : 0);
            continue;
        }
        std::visit(
            [&](const auto &v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, bool>) {
                    model.SetIntParam(std::move(name), v ? 1 : 0);
                } else if constexpr (std::is_same_v<T, int>) {
                    model.SetIntParam(std::move(name), v);
                } else if constexpr (std::is_same_v<T, double>) {
                    model.SetDblParam(std::move(name), v);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    model.SetStrParam(std::move(name), v);
                } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
                    // The path goes out as it is, while ParametersToJson replaces broken UTF-8 in
                    // it.
                    model.SetStrParam(std::move(name), v.string());
                }
            },
            value);
    }
}

}  // namespace libzel
