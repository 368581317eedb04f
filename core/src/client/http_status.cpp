// The texts of HTTP failures: reason phrases and the services' error bodies.
#include <yyjson.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "libzel/client/http_client.hpp"
#include "libzel/client/service_text.hpp"
#include "libzel/format.hpp"

namespace libzel::detail {
namespace {

// StatusReason searches this table from front to back and takes the first match, so a code should
// stand here once. The size is fixed at 60 to match the rows: a further row does not compile until
// it is raised.
constexpr std::array<std::pair<int, std::string_view>, 60> kReasons{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

// True for an empty text too, as all_of holds over an empty range. The six ASCII characters are
// compared directly, so the process locale has no say, and bytes of 128 and more count as text.
bool IsBlank(const std::string &text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    });
}

}  // namespace

// The view points at a string literal, so it stays valid for the life of the program.
std::string_view StatusReason(int status) noexcept {
    for (const auto &[code, reason] : kReasons) {
        if (code == status) return reason;
    }
    // A code without a row, such as 299, gives an empty view instead of an error; callers must be
    // ready to print no reason.
    return {};
}

// Picks one of three shapes. For 404 and "Not Found", a JSON body whose "error" is the string "no
// job" gives "404: Not Found, no job", a blank body gives "404: Not Found", and other bodies
// follow on a line of their own.
std::string FormatServiceErrorMessage(int status, const std::string &reason, const std::string &body) {
    // yyjson_read gives null for a body that is not JSON, which is no failure here: the raw text
    // is used below. The unique_ptr frees the document on each way out, after the error text has
    // been copied into the message.
    std::unique_ptr<yyjson_doc, decltype(&yyjson_doc_free)> doc(
        yyjson_read(body.data(), body.size(), YYJSON_READ_NOFLAG), &yyjson_doc_free);
    if (doc) {
        // yyjson's getters and type checks accept null, so a root that is no object, a missing key
        // and an "error" that is no string all fall through to the raw body.
        yyjson_val *error = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "error");
        if (yyjson_is_str(error))
            return Format("{}: {}, {}", status, reason,
                          SafeErrorText(std::string_view(yyjson_get_str(error), yyjson_get_len(error))));
    }
    if (IsBlank(body)) return Format("{}: {}", status, reason);
    return Format("{}: {}\n{}", status, reason, SafeErrorText(body));
}

}  // namespace libzel::detail
