// The printed form of client records (clients, their Parameters, their
// results): JSON built by each record's writer, with secrets masked, compact
// for "{}" and indented by four spaces for "{:p}".
//
// Invariant: every text a record prints has gone through redact_secrets, so
// no token, secret or URL password reaches str(), repr() or a log.
#pragma once

#include <string>
#include <string_view>

#include "libzel/format.hpp"

struct yyjson_mut_doc;
struct yyjson_mut_val;

namespace libzel::detail {

// Values under secret keys ("token", "cloud_secret_key", ... in any ASCII
// letter case) become "***" (null and "" stay); the password in a string
// under a URL key ("proxy", "wls_proxy", "url") becomes "***". Nested objects
// and objects inside arrays are walked.
void redact_secrets(yyjson_mut_doc *doc, yyjson_mut_val *object);

// The URL with the whole password of its userinfo replaced by "***"
// (MaskUrlPassword); unchanged without a non-empty password.
std::string mask_proxy_password(std::string_view url);

// Redacts the document's root and serialises it: compact, or pretty with
// four spaces per level. A NaN or infinity throws json::WriteError (a
// std::runtime_error) "write JSON error: {}".
std::string WriteRecordJson(yyjson_mut_doc *doc, bool pretty);

inline constexpr int kRecordJsonIndent = 4;

// The format specs of a record: "" compact, "p" pretty; else "invalid format".
struct RecordFormatSpec {
    bool pretty = false;

    constexpr auto parse(fmt::format_parse_context &ctx) -> decltype(ctx.begin()) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == 'p') {
            pretty = true;
            ++it;
        }
        if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid format");
        return it;
    }
};

}  // namespace libzel::detail
