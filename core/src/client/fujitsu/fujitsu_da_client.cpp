// The Fujitsu clients' settings: the route rule of type_id, the base
// address, the request paths and the acceptable degrees.
#include <algorithm>

#include "libzel/client/fujitsu/fujitsu_da_client.hpp"
#include "libzel/client/settings_json.hpp"

namespace libzel {

namespace detail {

// Switches only between the two default addresses, so a custom url stays as it is. A type_id that
// is set but empty counts as not routed.
void FollowTypeId(FujitsuDA4ClientSettings &settings) {
    const bool routed = settings.type_id && !settings.type_id->empty();
    if (!routed && settings.url == kFujitsuDARoutedServiceUrl) {
        settings.url = kFujitsuDAServiceUrl;
    } else if (routed && settings.url == kFujitsuDAServiceUrl) {
        settings.url = kFujitsuDARoutedServiceUrl;
    }
}

// Percent-encodes one path segment, so that a slash in it cannot add a step to the path. For "a/b"
// the slash is byte 0x2F: the high half gives '2', the low half 15 gives 'F', and the result is
// "a%2Fb". The text ".." becomes "%2E%2E", while "v1.2" stays unchanged.
std::string EncodePathSegment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // "." and ".." would be read as steps through the path.
    const bool dots_only = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; });
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // A plain char may be negative, and its shifted value would then index outside kHex.
        const auto byte = static_cast<unsigned char>(ch);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '~' ||
                                (byte == '.' && !dots_only);
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

}  // namespace detail

AcceptableDegrees FujitsuDA4Client::GetAcceptableDegrees() const {
    using enum Degree;
    const AcceptableDegrees::PerVariableType none{Zero, Zero, Zero, Zero};
    // Inequalities are offered, up to linear, only while set_inequalities is on.
    const Degree inequality = values_.set_inequalities ? Linear : Zero;
    return {{Quadratic, Zero, Zero, Zero}, none, {inequality, Zero, Zero, Zero}};
}

void FujitsuDA4Client::ParametersToJson(const FujitsuDA4ClientParameters &parameters, json::MutObject object) {
    SettingsToJson(parameters.settings(), object, SecretText::Plain);
}

// A url that is set wins. Otherwise the token decides: both its length and its prefix must match
// to select the proxy address.
std::string FujitsuDA4Client::GetUrl() const {
    if (!values_.url.empty()) return values_.url;
    const std::string &t = values_.token;
    if (t.size() == kFujitsuDAProxyTokenLength && t.starts_with(kFujitsuDAProxyTokenPrefix))
        return std::string(kFujitsuDAProxyUrl);
    return std::string(kFujitsuDAServiceUrl);
}

FujitsuDAConnection FujitsuDA4Client::Connection() const {
    return FujitsuDAConnection{GetUrl(), values_.token, values_.type_id, values_.proxy, version_};
}

SecretMask FujitsuDA4Client::Secrets() const {
    // GetUrl() gives the address really used, also when the url setting is empty.
    return SecretMask::ForClient(values_.token, GetUrl(), values_.proxy);
}

HttpClient FujitsuDAConnection::MakeHttpClient() const { return HttpClient(url, proxy); }

// The suffix brings its own leading slash: type_id "a b" with "/async/jobs" gives
// "/v1/a%20b/async/jobs". Without a type_id the version takes the first place.
std::string FujitsuDAConnection::GetPath(std::string_view suffix) const {
    if (type_id && !type_id->empty()) return Format("/v1/{}{}", detail::EncodePathSegment(*type_id), suffix);
    return Format("/{}{}", version, suffix);
}

std::string FujitsuDAConnection::GetHealthCheckPath() const {
    if (type_id && !type_id->empty()) return Format("/v1/{}/healthcheck", detail::EncodePathSegment(*type_id));
    // Stays under /v1 whatever the version is.
    return "/v1/healthcheck";
}

std::string FujitsuDAConnection::GetResultPath(std::string_view job_id) const {
    return GetPath(Format("/async/jobs/result/{}", detail::EncodePathSegment(job_id)));
}

}  // namespace libzel
