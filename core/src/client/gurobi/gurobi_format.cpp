/*
 * Turns a Gurobi client's parameters, the client itself, or the outcome of a solve into JSON text.
 * The three FormatRecord overloads each build a fresh mutable document, fill its root object
 * through the helpers here and hand it to Finish, so nothing is shared between calls. Values that
 * a result does not hold are left out of the object and not written as null, so a reader has to
 * test for the key.
 */
#include "libzel/client/gurobi/gurobi_format.hpp"

#include "libzel/client/settings_json.hpp"
#include "libzel/enum_names.hpp"
#include "libzel/json/json_writer.hpp"
#include "libzel/utf8.hpp"

namespace libzel::detail {
namespace {

// Names and values are paired by index alone, so GurobiPythonNames and parameters.values must keep
// the same order. An alternative that is none of the five types below writes no key.
void ParametersToJson(const GurobiClientParameters &parameters, json::MutObject object) {
    const auto &names = GurobiPythonNames();
    for (std::size_t i = 0; i < kGurobiParameterCount; ++i) {
        std::visit(
            [&](const auto &v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, bool>) object.AddBool(names[i], v);
                else if constexpr (std::is_same_v<T, int>) object.AddInt(names[i], v);
                else if constexpr (std::is_same_v<T, double>) object.AddReal(names[i], v);
                else if constexpr (std::is_same_v<T, std::string>) object.AddString(names[i], v);
                else if constexpr (std::is_same_v<T, std::filesystem::path>)
                    object.AddString(names[i], ReplaceBrokenUtf8(v.string()));
            },
            parameters.values[i]);
    }
}

// An empty vector still writes its key, with an empty array; callers test for an absent one first.
void AddVector(json::MutObject object, std::string_view key, const std::vector<double> &values) {
    json::MutArray array = object.AddArray(key);
    for (double v : values) array.PushReal(v);
}

// Instantiated for int and double here: int keeps its integer form, and another type would go to
// AddReal.
template <typename T>
void AddOptional(json::MutObject object, std::string_view key, const std::optional<T> &value) {
    if (!value) return;
    if constexpr (std::is_same_v<T, int>) object.AddInt(key, *value);
    else object.AddReal(key, *value);
}

std::string Finish(json::MutableDocument &document, bool pretty) { return WriteRecordJson(document.raw(), pretty); }

}  // namespace

std::string FormatRecord(const GurobiClientParameters &parameters, bool pretty) {
    json::MutableDocument document;
    ParametersToJson(parameters, document.Root());
    return Finish(document, pretty);
}

std::string FormatRecord(const GurobiClientResult &r, bool pretty) {
    json::MutableDocument document;
    json::MutObject root = document.Root();
    root.AddString("status", EnumMemberName(r.status)).AddReal("runtime", r.runtime);
    if (r.x) AddVector(root, "x", *r.x);
    AddOptional(root, "obj_val", r.obj_val);
    AddOptional(root, "obj_bound", r.obj_bound);
    AddOptional(root, "obj_bound_c", r.obj_bound_c);
    AddOptional(root, "mip_gap", r.mip_gap);
    AddOptional(root, "int_vio", r.int_vio);
    AddOptional(root, "bound_vio", r.bound_vio);
    AddOptional(root, "constr_vio", r.constr_vio);
    AddOptional(root, "iter_count", r.iter_count);
    AddOptional(root, "bar_iter_count", r.bar_iter_count);
    AddOptional(root, "node_count", r.node_count);
    AddOptional(root, "farkas_proof", r.farkas_proof);
    AddOptional(root, "sol_count", r.sol_count);
    AddOptional(root, "pool_obj_bound", r.pool_obj_bound);
    if (r.pool_obj_val) AddVector(root, "pool_obj_val", *r.pool_obj_val);
    // One inner array per pool solution, in pool order, so xn[k] belongs to pool_obj_val[k] when
    // both are present.
    if (r.xn) {
        json::MutArray xn = root.AddArray("xn");
        for (const auto &solution : *r.xn) {
            json::MutArray row = xn.PushArray();
            for (double v : solution) row.PushReal(v);
        }
    }
    if (r.var_names) {
        json::MutArray names = root.AddArray("var_names");
        for (const auto &name : *r.var_names) names.PushString(name);
    }
    return Finish(document, pretty);
}

std::string FormatRecord(const GurobiClient &client, bool pretty) {
    json::MutableDocument document;
    json::MutObject root = document.Root();
    SettingsToJson(client.settings(), root, SecretText::Masked);
    // Nested under its own key, unlike the parameters overload, which writes the same keys
    // straight into the root.
    ParametersToJson(client.parameters, root.AddObject("parameters"));
    return Finish(document, pretty);
}

}  // namespace libzel::detail
