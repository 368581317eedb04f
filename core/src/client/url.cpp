// Service and proxy URLs: [scheme://][user:password@]host[:port][/path][/].
//
// A hand-written parser: a regular expression in libstdc++ recurses once per
// character and a long URL would overflow the stack. It accepts what the
// expression
//   ^(?:([a-z]+)://)?(?:([^:@]+?):([^:@]+?)@)?([^:/?#]+)(?::(\d+))?(/[^:?#]*[^:/?#])?/?$
// accepts, trying the optional parts with and without, as the expression's
// backtracking would.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "libzel/client/http_client.hpp"

namespace libzel {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// host[:port][/path][/] to the end of the text.
bool ParseHostAndRest(std::string_view text, ParsedUrl &url) {
    std::size_t host_end = std::min(text.find_first_of(":/?#"), text.size());
    if (host_end == 0) return false;
    url.host = std::string(text.substr(0, host_end));
    std::string_view rest = text.substr(host_end);
    url.port.clear();
    if (!rest.empty() && rest.front() == ':') {
        std::size_t digits = 1;
        while (digits < rest.size() && IsDigit(rest[digits])) ++digits;
        if (digits == 1) return false;
        url.port = std::string(rest.substr(1, digits - 1));
        rest = rest.substr(digits);
    }
    url.path.clear();
    if (rest.empty() || rest == "/") return true;
    if (rest.front() != '/' || rest.find_first_of(":?#") != std::string_view::npos) return false;
    if (rest.back() == '/') rest.remove_suffix(1);
    if (rest.size() < 2 || rest.back() == '/') return false;
    url.path = std::string(rest);
    return true;
}

// [user:password@]host... ; the credentials are tried first, as the
// expression does.
bool ParseAuthority(std::string_view text, ParsedUrl &url) {
    std::size_t colon = text.find_first_of(":@");
    if (colon != std::string_view::npos && colon > 0 && text[colon] == ':') {
        std::size_t at = text.find_first_of(":@", colon + 1);
        if (at != std::string_view::npos && text[at] == '@' && at > colon + 1 &&
            ParseHostAndRest(text.substr(at + 1), url)) {
            url.user = std::string(text.substr(0, colon));
            url.password = std::string(text.substr(colon + 1, at - colon - 1));
            return true;
        }
    }
    url.user.clear();
    url.password.clear();
    return ParseHostAndRest(text, url);
}

std::optional<ParsedUrl> Match(std::string_view text) {
    ParsedUrl url;
    std::size_t letters = 0;
    while (letters < text.size() && text[letters] >= 'a' && text[letters] <= 'z') ++letters;
    if (letters > 0 && text.substr(letters, 3) == "://" && ParseAuthority(text.substr(letters + 3), url)) {
        url.scheme = std::string(text.substr(0, letters));
        return url;
    }
    if (ParseAuthority(text, url)) return url;
    return std::nullopt;
}

bool PortInRange(const std::string &port) {
    std::size_t value = 0;
    for (char c : port) {
        value = value * 10 + static_cast<std::size_t>(c - '0');
        if (value > 65535) return false;
    }
    return value >= 1;
}

}  // namespace

ParsedUrl ParseUrl(const std::string &text) { return detail::ParseUrl(text, "https"); }

namespace detail {

ParsedUrl ParseUrl(const std::string &text, const char *default_scheme) {
    auto invalid = [&] { return std::invalid_argument("Invalid URL: " + MaskUrlPassword(text)); };
    std::optional<ParsedUrl> url = Match(text);
    if (!url) throw invalid();
    if (url->scheme.empty()) url->scheme = default_scheme;
    if (url->scheme != "http" && url->scheme != "https") throw invalid();
    if (url->port.empty()) url->port = url->scheme == "https" ? "443" : "80";
    if (!PortInRange(url->port)) throw invalid();
    return *std::move(url);
}

// A scheme as RFC 3986 has it: a letter, then letters, digits, "+", "-"
// and "."; its length when `text` starts with one followed by "://", else 0.
std::size_t SchemeLength(std::string_view text) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !letter(text.front())) return 0;
    std::size_t length = 1;
    while (length < text.size() && (letter(text[length]) || IsDigit(text[length]) || text[length] == '+' ||
                                    text[length] == '-' || text[length] == '.'))
        ++length;
    return text.substr(length, 3) == "://" ? length : 0;
}

// A text whose address the parser reads has its password hidden exactly
// where the parser finds it, whatever the scheme: the user, host, port and
// path stay as written. A text it refuses may hold a password with a
// ":" or an "@" (which the parser takes in none), so its span is found the
// way that hides the most: from the first ":" of the address, when no "/",
// "?" or "#" comes before it, to the last "@" before the path or query that
// follows the first "@". An address that starts with "[" (IPv6) has no user.
std::string MaskUrlPassword(std::string_view url) {
    const std::size_t scheme = SchemeLength(url);
    const std::size_t start = scheme > 0 ? scheme + 3 : 0;
    std::size_t colon = 0;
    std::size_t at = 0;
    ParsedUrl parsed;
    const bool read = ParseAuthority(url.substr(start), parsed);
    // After a password, a host with an "@" may as well be the password's.
    if (read && (parsed.password.empty() || parsed.host.find('@') == std::string::npos)) {
        if (parsed.password.empty()) return std::string(url);
        colon = start + parsed.user.size();
        at = colon + 1 + parsed.password.size();
    } else {
        if (start < url.size() && url[start] == '[') return std::string(url);
        colon = url.find(':', start);
        if (colon == std::string_view::npos || url.find_first_of("/?#", start) < colon) return std::string(url);
        const std::size_t first_at = url.find('@', colon);
        if (first_at == std::string_view::npos) return std::string(url);
        at = url.substr(0, url.find_first_of("/?#", first_at)).rfind('@');
        if (at == std::string_view::npos || at <= colon + 1) return std::string(url);
    }
    std::string masked(url.substr(0, colon + 1));
    masked += "***";
    masked += url.substr(at);
    return masked;
}

}  // namespace detail
}  // namespace libzel
