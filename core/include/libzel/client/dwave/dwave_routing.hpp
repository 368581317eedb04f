// Where a D-Wave client's connections go. D-Wave's Python packages open them;
// this only picks the token and endpoint they are given.
//
// Invariants:
// 1. A token of the maker's D-Wave route (one that begins with
//    kDWaveRouteTokenPrefix in any letter case, once what a copy may bring
//    around it is taken off: blanks, quotes, a leading "Bearer ") leaves the
//    process only as its digest, whatever the url and whatever its length.
//    The digest is that of the trimmed token with the prefix as the maker
//    writes it.
// 2. With such a token, a url that is D-Wave's default address
//    (detail::IsDWaveDefaultUrl) is replaced by the maker's proxy; any other
//    url is kept as the user set it.
// 3. A token that holds the prefix anywhere else is refused
//    (detail::CheckDWaveToken): it would leave raw.
// 4. Every other token goes to the url unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace libzel {

// D-Wave's own solver API, the default url of every D-Wave client.
inline constexpr std::string_view kDWaveDefaultUrl = "https://cloud.dwavesys.com/sapi/";
// The maker's proxy in front of D-Wave's solver API.
inline constexpr std::string_view kDWaveProxyUrl = "https://optimization.brellwin.com/api/dwave/";
inline constexpr std::string_view kDWaveRouteTokenPrefix = "BWDW1_";
// Put before the token when it is digested; the proxy recognises this
// client by it. A setting (`token_digest_key`) whose default is this value.
inline constexpr std::string_view kDWaveTokenDigestKey =
    "ddb203b376ee386cce7f16a3e4f4cf12c12650734ce08d0473b0f355ede5b111";

// The pair handed to D-Wave's packages.
struct DWaveRoute {
    std::string token;
    std::string endpoint;
};

// std::invalid_argument of detail::CheckDWaveToken for a refused token.
DWaveRoute RouteDWaveEndpoint(std::string_view token, std::string_view url, std::string_view digest_key);

namespace detail {

// `token` without what a copy and paste may bring around it: white space,
// the invisible marks (zero-width spaces and joiners, the byte order mark)
// and quotes (" ' and the typographic ones), and then a leading "Bearer "
// (any letter case) with what follows it trimmed alike.
std::string_view TrimPastedToken(std::string_view token);

// std::invalid_argument "{name} must hold BWDW1_ only at its start" for a
// token whose trimmed form holds the maker's prefix, in any letter case,
// anywhere but at its start.
void CheckDWaveToken(const std::string &value, std::string_view name);

// D-Wave's default address, up to the letter case of scheme and host and a
// final '/'; the path is compared exactly.
bool IsDWaveDefaultUrl(std::string_view url);

// Lowercase hex SHA-256 of `constant` followed by `token`. A failing OpenSSL
// step throws std::runtime_error "openssl ... failed".
std::string Sha256Hex(std::string_view token, std::string_view constant);

// std::invalid_argument "token_digest_key must be 64 lowercase hexadecimal
// digits" for anything else.
void CheckTokenDigestKey(const std::string &value, std::string_view name);

}  // namespace detail
}  // namespace libzel
