/*
 * Writes records as JSON with their secrets hidden. WriteRecordJson first runs redact_secrets over
 * the document and then prints it. The walk goes through nested objects and, by way of
 * RedactArray, through arrays, and decides by key name: secret keys get a fixed mask, and URL keys
 * lose only their password. It changes the document in place, so the caller's copy no longer holds
 * the secrets afterwards.
 */
#include "libzel/client/record_format.hpp"

#include <yyjson.h>

#include <array>
#include <new>

#include "libzel/ascii_case.hpp"
#include "libzel/client/http_client.hpp"
#include "libzel/json/json_writer.hpp"

namespace libzel::detail {
namespace {

// Matched against the whole key in any ASCII case: "Token" is masked, "my_token" is not. A new
// secret setting must be added here to be hidden by name.
constexpr std::array<std::string_view, 8> kSecretKeys{
    "cloud_secret_key", "cs_auth_token", "csapi_secret", "server_password",
    "token",            "wls_secret",    "wls_token",    "worker_password"};

// Strings that may carry "user:password@": the proxies and the service URL.
constexpr std::array<std::string_view, 3> kUrlKeys{"proxy", "wls_proxy", "url"};

constexpr std::string_view kMask = "***";

template <std::size_t N>
bool MatchesAny(std::string_view key, const std::array<std::string_view, N> &names) {
    for (std::string_view name : names) {
        if (EqualIgnoringAsciiCase(key, name)) return true;
    }
    return false;
}

// Calls redact_secrets for objects and itself for nested arrays, so depth does not matter. Plain
// elements stay as they are, since they have no key to judge them by.
void RedactArray(yyjson_mut_doc *doc, yyjson_mut_val *array) {
    yyjson_mut_val *element;
    yyjson_mut_arr_iter iter = yyjson_mut_arr_iter_with(array);
    while ((element = yyjson_mut_arr_iter_next(&iter)) != nullptr) {
        if (yyjson_mut_is_obj(element)) {
            redact_secrets(doc, element);
        } else if (yyjson_mut_is_arr(element)) {
            RedactArray(doc, element);
        }
    }
}

}  // namespace

void redact_secrets(yyjson_mut_doc *doc, yyjson_mut_val *object) {
    // A root that is no object is left untouched here, even an array.
    if (!yyjson_mut_is_obj(object) || yyjson_mut_obj_size(object) == 0) return;
    yyjson_mut_val *key;
    yyjson_mut_obj_iter iter = yyjson_mut_obj_iter_with(object);
    while ((key = yyjson_mut_obj_iter_next(&iter)) != nullptr) {
        yyjson_mut_val *value = yyjson_mut_obj_iter_get_val(key);
        std::string_view name(yyjson_mut_get_str(key), yyjson_mut_get_len(key));
        if (MatchesAny(name, kSecretKeys)) {
            // Null and empty values stay, so that the output still shows that no secret was set.
            // Whatever else stands under the key, even a number or an object, is replaced as a
            // whole.
            bool empty = yyjson_mut_is_null(value) || (yyjson_mut_is_str(value) && yyjson_mut_get_len(value) == 0);
            // yyjson stores the pointer without copying the text, which works because kMask refers
            // to a literal.
            if (!empty) yyjson_mut_set_strn(value, kMask.data(), kMask.size());
        } else if (MatchesAny(name, kUrlKeys)) {
            if (yyjson_mut_is_str(value) && yyjson_mut_get_len(value) > 0) {
                std::string masked =
                    mask_proxy_password(std::string_view(yyjson_mut_get_str(value), yyjson_mut_get_len(value)));
                // The text lives in the document's string pool.
                yyjson_mut_val *copy = yyjson_mut_strncpy(doc, masked.data(), masked.size());
                // yyjson reports a failed allocation as null. Throwing here keeps the record from
                // being written with its password.
                if (copy == nullptr) throw std::bad_alloc();
                // `value` must point at the pooled copy: `masked` is gone at the end of this
                // block, while the document is printed later.
                yyjson_mut_set_strn(value, yyjson_mut_get_str(copy), masked.size());
            }
        } else if (yyjson_mut_is_obj(value)) {
            redact_secrets(doc, value);
        } else if (yyjson_mut_is_arr(value) && yyjson_mut_arr_size(value) > 0) {
            RedactArray(doc, value);
        }
    }
}

std::string mask_proxy_password(std::string_view url) { return MaskUrlPassword(url); }

std::string WriteRecordJson(yyjson_mut_doc *doc, bool pretty) {
    // Must come before the writing, which prints whatever the document holds.
    redact_secrets(doc, yyjson_mut_doc_get_root(doc));
    return json::WriteDocument(doc, pretty ? json::WriteStyle::Indented : json::WriteStyle::Compact);
}

}  // namespace libzel::detail
