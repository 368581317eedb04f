#include "libzel/client/connection_settings.hpp"

#include <cmath>
#include <stdexcept>

#include "libzel/client/http_client.hpp"
#include "libzel/format.hpp"

namespace libzel::detail {

void CheckUrl(const std::string &value, std::string_view name) {
    if (value.empty()) throw std::invalid_argument("url is empty");
    CheckHeaderValue(value, name);
}

void CheckToken(const std::string &value, std::string_view name) { CheckHeaderValue(value, name); }

void CheckProxy(const std::optional<std::string> &value, std::string_view name) {
    if (value) CheckHeaderValue(*value, name);
}

// NaN and infinity are refused here: they would pass a plain "< 0" test and
// then make every request and every print of the client fail.
void CheckDuration(const OptionalMilliseconds &value, std::string_view name) {
    if (!value) return;
    if (value->count() < 0) throw std::invalid_argument(Format("{} must be >= 0", name));
    if (!std::isfinite(value->count())) throw std::invalid_argument(Format("{} must be finite", name));
}

void CheckWholeDuration(const OptionalWholeMilliseconds &value, std::string_view name) {
    if (value && value->count() < 0) throw std::invalid_argument(Format("{} must be >= 0", name));
}

const std::filesystem::path *DataCopyPath(const std::optional<std::filesystem::path> &path) {
    return path && !path->empty() ? &*path : nullptr;
}

}  // namespace libzel::detail
