// The SQBM+ client's records: parameter checks, the address, the query
// string, the service version and the degrees each solver takes.
#include "libzel/client/toshiba/toshiba_sqbm2_client.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "libzel/client/http_client.hpp"
#include "libzel/client/interruptible.hpp"
#include "libzel/client/service_text.hpp"
#include "libzel/client/version_string.hpp"
#include "libzel/format.hpp"
#include "libzel/json/json_reader.hpp"
#include "libzel/process/fork_held_mutex.hpp"

namespace libzel {
namespace detail::sqbm {
namespace {

// The condition is evaluated before the call, so callers must make sure the optional holds a value
// before they dereference it in the argument.
void Refuse(bool refused, const char *message) {
    if (refused) throw std::invalid_argument(message);
}

// Both ends are included. The value is dereferenced without a test, so it must be set.
bool Within(const std::optional<int> &value, int lo, int hi) { return *value >= lo && *value <= hi; }

}  // namespace

// As in the other checks here, an unset value passes. The unnamed second parameter gives all of
// them one signature; CheckZeroOrOne is the one that uses it.
void CheckSteps(const std::optional<int> &v, std::string_view) {
    if (v) Refuse(!Within(v, 0, 100000000), "steps must be in [0, 100000000]");
}
void CheckLoops(const std::optional<int> &v, std::string_view) {
    if (v) Refuse(!Within(v, 0, 100000000), "loops must be in [0, 100000000]");
}
void CheckTimeout(const std::optional<Seconds> &v, std::string_view) {
    if (v) Refuse(v->count() <= 0, "timeout must be > 0");
}
// The range is open at 0 and closed at the top: 0 seconds is refused and 100000000 is accepted.
void CheckMaxwait(const std::optional<Seconds> &v, std::string_view) {
    if (v) Refuse(v->count() <= 0 || v->count() > 100000000, "maxwait must be in (0, 100000000]");
}
void CheckMaxout(const std::optional<int> &v, std::string_view) {
    if (v) Refuse(*v < 1, "maxout must be >= 1");
}
// 1.5 has an exact float form, so a setting of exactly 1.5 passes.
void CheckDt(const std::optional<float> &v, std::string_view) {
    if (v) Refuse(*v < 0 || *v > 1.5f, "dt must be in [0, 1.5]");
}
void CheckC(const std::optional<float> &v, std::string_view) {
    if (v) Refuse(*v < 0, "C must be >= 0");
}
// The accepted values are scattered, so they are looked up in a list instead of a range. The
// message repeats them by hand and has to change together with kAlgos.
void CheckAlgo(const std::optional<int> &v, std::string_view) {
    static constexpr std::array<int, 16> kAlgos{15,  20,  25,  30,  151, 154, 155, 201,
                                                204, 205, 251, 254, 255, 301, 304, 305};
    if (v) {
        Refuse(std::find(kAlgos.begin(), kAlgos.end(), *v) == kAlgos.end(),
               "algo must be in {15, 151, 154, 155, 20, 201, 204, 205, 25, 251, 254, 255, 30, 301, 304, 305}");
    }
}
void CheckBlocks(const std::optional<int> &v, std::string_view) {
    if (v) Refuse(!Within(v, 0, 40), "blocks must be an integer between 0 and 40");
}
void CheckMultishot(const std::optional<int> &v, std::string_view) {
    if (v) Refuse(!Within(v, 0, 10), "multishot must be an integer between 0 and 10");
}
// The test negates the accepted range, so a NaN, for which both comparisons are false, is refused
// as well.
void CheckPhi(const std::optional<float> &v, std::string_view) {
    if (v) Refuse(!(*v >= 0 && *v <= 1), "phi must be in [0.0, 1.0]");
}
// Serves several settings, so the message is built from the name passed in, and only when the
// check fails.
void CheckZeroOrOne(const std::optional<int> &v, std::string_view name) {
    if (v && !Within(v, 0, 1)) throw std::invalid_argument(Format("{} must be 0 or 1", name));
}
void CheckHmcWeight(const std::optional<int> &v, std::string_view) {
    if (v) Refuse(*v != 1, "HMCweight must be 1");
}
void CheckHmcSteps(const std::optional<int> &v, std::string_view) {
    if (v) Refuse(!Within(v, 10, 100), "HMCsteps must be in [10, 100]");
}

}  // namespace detail::sqbm

namespace {

// The maker's proxy for SQBM+ and the prefix of the tokens it issues.
constexpr std::string_view kProxyUrl = "https://sqbm.brellwin.com/api/sqbmplus";
// The prefix has 7 characters, so a token of the full length of 39 has 32 more after it.
// EffectiveUrl tests both length and prefix.
constexpr std::string_view kProxyTokenPrefix = "sqbmpx_";
constexpr std::size_t kProxyTokenLength = 39;

// BuildQuery picks among these overloads by the type of the setting, so a setting of a new type
// needs an overload of its own.
void AppendQueryValue(std::string &out, int value) { out += Format("{}", value); }
// The shortest text that reads back to the same double.
void AppendQueryValue(std::string &out, Seconds value) { out += Format("{}", value.count()); }
// The g format keeps six significant digits, so 0.1f is sent as 0.1 and not with the digits of its
// binary rounding error.
void AppendQueryValue(std::string &out, float value) { out += Format("{:g}", value); }
// Text is the one kind of value that can contain characters such as & or =, which would otherwise
// split the query.
void AppendQueryValue(std::string &out, const std::string &value) { out += detail::PercentEncode(value); }

// Guards every client's version cache: a holder copies a few texts.
using VersionCacheMutex = LeafMutex<struct VersionCacheLock>;

}  // namespace

namespace detail {

// Keeps ASCII letters and digits and writes every other byte as % and two lowercase hex digits,
// even marks such as - and _. The byte for / is 0x2f, which gives 2 and 15 and so "%2f".
std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Without the unsigned type, a byte from 0x80 up could be negative and the shift below
        // would index outside kHex.
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
            out += ch;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

// True only for versions strictly after 2.0.0: 2.0.1 and 3.0.0 qualify, 2.0.0 and 1.9.0 do not.
bool SqbmServiceAbove200(std::string_view version) {
    const VersionNumber v = ParseVersionString(version);
    return v.major > 2 || (v.major == 2 && (v.minor != 0 || v.patch != 0));
}

}  // namespace detail

ToshibaSQBM2Client::ToshibaSQBM2Client() = default;

// The copy starts with a cache object of its own, filled with the entry known at this moment.
// Later lookups by either client do not reach the other. The lock is needed because another thread
// may be replacing that entry.
ToshibaSQBM2Client::ToshibaSQBM2Client(const ToshibaSQBM2Client &other)
    : VantrelClientBase(), SettingsOwner(other), parameters(other.parameters) {
    std::lock_guard lock(VersionCacheMutex::Get());
    version_cache_->entry = other.version_cache_->entry;
}

// Settings and parameters are moved, but the cache entry is copied and the source keeps its cache
// object, because CachedVersion dereferences version_cache_ without testing it.
ToshibaSQBM2Client::ToshibaSQBM2Client(ToshibaSQBM2Client &&other)
    : VantrelClientBase(), SettingsOwner(std::move(other)), parameters(std::move(other.parameters)) {
    std::lock_guard lock(VersionCacheMutex::Get());
    version_cache_->entry = other.version_cache_->entry;
}

// The tag selects sharing instead of copying: both clients hold the same cache object, so a
// version fetched through a snapshot is also found by the client it was taken from.
ToshibaSQBM2Client::ToshibaSQBM2Client(const ToshibaSQBM2Client &other, SharingCache)
    : VantrelClientBase(), SettingsOwner(other), parameters(other.parameters), version_cache_(other.version_cache_) {}

ToshibaSQBM2Client ToshibaSQBM2Client::Snapshot() const { return ToshibaSQBM2Client(*this, SharingCache{}); }

// A url that was set wins whatever the token looks like. With no url and a token of another form
// the result is empty, which GetVersion refuses.
std::string ToshibaSQBM2Client::EffectiveUrl() const {
    if (values_.url.empty() && values_.token.size() == kProxyTokenLength && values_.token.starts_with(kProxyTokenPrefix))
        return std::string(kProxyUrl);
    return values_.url;
}

// Each set parameter adds "&name=value", and the first & is then turned into ?. With steps 100 and
// loops 5, "&steps=100&loops=5" becomes "?steps=100&loops=5". Unset parameters are skipped, and if
// none is set the result is empty.
std::string ToshibaSQBM2Client::BuildQuery() const {
    std::string query;
    ForEachSetting<ToshibaSQBM2ClientParameterValues>([&](const auto &row) {
        const auto &value = row.Get(parameters.settings());
        if (!value) return;
        query += '&';
        query += row.name;
        query += '=';
        AppendQueryValue(query, *value);
    });
    if (!query.empty()) query[0] = '?';
    return query;
}

std::optional<std::string> ToshibaSQBM2Client::CachedVersion() const {
    std::lock_guard lock(VersionCacheMutex::Get());
    const auto &entry = version_cache_->entry;
    // An entry counts only for the url and token it was fetched with, so changing either one
    // forces a new request without any explicit clearing. The version is returned as a copy, since
    // the entry may be replaced once the lock is released.
    if (entry && entry->url == values_.url && entry->token == values_.token) return entry->version;
    return std::nullopt;
}

// Answers from the cache if it can, otherwise asks the service and stores the reply. The lock is
// not held during the request, so two threads that both miss may both ask, and the later one
// overwrites the entry.
std::string ToshibaSQBM2Client::GetVersion() const {
    if (auto cached = CachedVersion()) return *cached;
    // The cache key uses the url as set, not the effective one, because CachedVersion compares
    // with the settings. Storing the effective url would make every lookup miss for a client that
    // relies on the proxy.
    const std::string url = values_.url;
    const std::string token = values_.token;
    const std::string effective = EffectiveUrl();
    if (effective.empty()) throw std::invalid_argument("url is empty");
    HttpClient http(effective, values_.proxy);
    const std::string body = RunInterruptible(
        [&] {
            return http.GetRequest(
                "/version",
                [](int status, const std::string &reason, const std::string &) -> std::optional<std::string> {
                    // This handler throws instead of returning a substitute body, so a reply it
                    // handles reaches the caller as an error and is not parsed as a version.
                    throw std::runtime_error(Format("GET /version failed: {}: {}", status, reason));
                },
                HttpClient::OnErrorNoResponse{}, token, false);
        },
        [&http] { http.Stop(); });
    // Declared outside the try block so that the parsed document outlives it: the values read
    // below come from this document.
    std::optional<json::Document> answer;
    try {
        answer.emplace(json::Document::Parse(body));
    } catch (const std::exception &) {
        throw std::runtime_error(Format("Failed to parse JSON response: {}", detail::SafeErrorText(body)));
    }
    // JSON without a version text: no member is out of range, anything else
    // is an absent text.
    const json::Value root = answer->Root();
    if (!root.IsObject()) throw std::bad_optional_access();
    const json::Value member = root.AsObject().at("version");
    if (!member.IsString()) throw std::bad_optional_access();
    // The text is copied into a string, so the cached entry does not depend on the document, which
    // ends with this call.
    const std::string version(member.StringView());
    // Locked only for the store. Any failure above leaves the previous entry as it was.
    std::lock_guard lock(VersionCacheMutex::Get());
    version_cache_->entry = VersionCache::Entry{url, token, version};
    return version;
}

// The Qubo and Pubo solvers are answered from fixed tables. Any other solver depends on the
// service version, so this call may then send a request and can throw whatever GetVersion throws.
AcceptableDegrees ToshibaSQBM2Client::GetAcceptableDegrees() const {
    using enum Degree;
    const AcceptableDegrees::PerVariableType none{Zero, Zero, Zero, Zero};
    switch (values_.solver) {
        case ToshibaSQBM2ClientSolver::Qubo: return {{Quadratic, Zero, Zero, Zero}, none, none};
        case ToshibaSQBM2ClientSolver::Pubo: return {{Quartic, Zero, Zero, Quartic}, none, none};
        default: break;
    }
    // Versions after 2.0.0 also accept the last variable type, up to degree 2 in the first group
    // and degree 1 in the other two. Up to 2.0.0 that slot stays Zero.
    if (detail::SqbmServiceAbove200(GetVersion())) {
        const AcceptableDegrees::PerVariableType linear{Linear, Zero, Zero, Linear};
        return {{Quadratic, Zero, Zero, Quadratic}, linear, linear};
    }
    const AcceptableDegrees::PerVariableType linear{Linear, Zero, Zero, Zero};
    return {{Quadratic, Zero, Zero, Zero}, linear, linear};
}

namespace detail {
namespace {

// A JSON null clears the setting. Numeric settings of type float or Seconds take integers, reals
// and booleans; the kind is tested first so that the error names the optional type.
template <typename T>
void ReadParameter(std::optional<T> &out, json::Value value) {
    if (value.kind() == json::ValueKind::Null) {
        out.reset();
        return;
    }
    if constexpr (std::is_same_v<T, int>) {
        out = json::Cast<int>(value);
    } else if constexpr (std::is_same_v<T, float>) {
        if (value.kind() != json::ValueKind::Integer && value.kind() != json::ValueKind::Real &&
            value.kind() != json::ValueKind::Bool)
            json::ThrowNotConstructible("std::optional<float>", value);
        out = static_cast<float>(json::Cast<double>(value));
    } else if constexpr (std::is_same_v<T, Seconds>) {
        if (value.kind() != json::ValueKind::Integer && value.kind() != json::ValueKind::Real &&
            value.kind() != json::ValueKind::Bool)
            json::ThrowNotConstructible("std::optional<std::chrono::duration<double>>", value);
        out = Seconds(json::Cast<double>(value));
    } else {
        if (!value.IsString()) json::ThrowNotConstructible("std::optional<std::basic_string<char>>", value);
        out = std::string(value.StringView());
    }
}

}  // namespace

// Each member is compared with every setting name, and keys that match none are ignored. Settings
// the object does not mention stay unset.
ToshibaSQBM2ClientParameterValues ReadSqbmParameters(json::Value value) {
    if (!value.IsObject()) throw json::BadCast("libzel::ToshibaSQBM2ClientParameters is not constructible from JSON");
    ToshibaSQBM2ClientParameterValues values;
    for (const json::Member member : value.AsObject()) {
        ForEachSetting<ToshibaSQBM2ClientParameterValues>([&](const auto &row) {
            if (row.name == member.key) ReadParameter(values.*row.member, member.value);
        });
    }
    return values;
}

}  // namespace detail

namespace json {
namespace {

// Reads the solution keys of `member` into `solution`; false for another key.
bool ReadSolutionMember(ToshibaSQBM2ClientSolution &solution, const Member &member) {
    if (member.key == "value") {
        solution.value = Cast<double>(member.value);
    } else if (member.key == "result") {
        solution.result = Cast<std::vector<double>>(member.value);
    } else if (member.key == "param") {
        solution.param.Assign(detail::ReadSqbmParameters(member.value));
    } else if (member.key == "count") {
        solution.count = Cast<long long>(member.value);
    } else {
        return false;
    }
    return true;
}

}  // namespace

template <>
ToshibaSQBM2ClientSolution Cast<ToshibaSQBM2ClientSolution>(Value value) {
    if (!value.IsObject()) throw BadCast("libzel::ToshibaSQBM2ClientSolution is not constructible from JSON");
    ToshibaSQBM2ClientSolution solution;
    // The returned flag is not used here, so unknown keys are skipped. Keys that are absent leave
    // the default values in place.
    for (const Member member : value.AsObject()) ReadSolutionMember(solution, member);
    return solution;
}

template <>
ToshibaSQBM2ClientResult Cast<ToshibaSQBM2ClientResult>(Value value) {
    if (!value.IsObject()) throw BadCast("libzel::ToshibaSQBM2ClientResult is not constructible from JSON");
    ToshibaSQBM2ClientResult result;
    for (const Member member : value.AsObject()) {
        // The shared solution keys are tried first, which works because a result can be passed as
        // a solution. Only keys refused there are compared with the names below, and any left over
        // are ignored.
        if (ReadSolutionMember(result, member)) continue;
        if (member.key == "id") {
            result.id = Cast<std::string>(member.value);
        } else if (member.key == "time") {
            result.time = Seconds(Cast<double>(member.value));
        } else if (member.key == "wait") {
            result.wait = Seconds(Cast<double>(member.value));
        } else if (member.key == "message") {
            result.message = Cast<std::string>(member.value);
        } else if (member.key == "runs") {
            result.runs = Cast<long long>(member.value);
        } else if (member.key == "others") {
            // The further answers are read as plain solutions, so they carry value, result, param
            // and count but no id or timing of their own.
            result.others = CastVector<ToshibaSQBM2ClientSolution>(member.value,
                                                                   "std::vector<libzel::ToshibaSQBM2ClientSolution>");
        }
    }
    return result;
}

}  // namespace json
}  // namespace libzel
