/*
 * Supplies completions for header editing: values looks up complete values for a header, and
 * suggest narrows a candidate list to what has been typed. Both return owned strings and keep no
 * state. The two suggest overloads share one template, so the constant catalogues and lists such
 * as those from values are matched by the same rules.
 */
#include "Engine/HTTPReference.h"

#include <algorithm>
#include <initializer_list>

#include "Platform/Text/Text.h"

namespace dovremark {

namespace HeaderCatalog {

std::vector<std::string> values(std::string_view headerName) {
    const std::string key = text::lowercased(headerName);
    auto list = [](std::initializer_list<std::string_view> items) { return std::vector<std::string>(items.begin(), items.end()); };
    // The name has been lower-cased, so the literals compared with it must be in lower case too.
    if (key == "content-type") {
        std::vector<std::string> out(mimeTypes.begin(), mimeTypes.end() - 1);  // all but "*/*"
        out.emplace_back("application/json; charset=utf-8");
        return out;
    }
    if (key == "accept") return std::vector<std::string>(mimeTypes.begin(), mimeTypes.end());
    // Each item is one complete header value, commas included.
    if (key == "accept-encoding") return list({"gzip, deflate, br", "gzip", "identity"});
    if (key == "accept-language") return list({"en-US,en;q=0.9", "en", "de", "fr", "es", "ja"});
    if (key == "authorization")
        return list({"Bearer {{token}}", "Basic {{credentials}}", "Token {{token}}", "ApiKey {{apiKey}}"});
    if (key == "cache-control") return list({"no-cache", "no-store", "max-age=0", "max-age=3600", "public", "private"});
    if (key == "connection") return list({"keep-alive", "close"});
    if (key == "content-encoding") return list({"gzip", "br", "deflate", "identity"});
    if (key == "prefer") return list({"return=representation", "return=minimal", "respond-async"});
    if (key == "x-http-method-override") return list({"PUT", "PATCH", "DELETE"});
    if (key == "upgrade-insecure-requests" || key == "dnt") return list({"1"});
    if (key == "user-agent")
        return list({"Dovremark/1.0",
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/128.0 Safari/537.36"});
    if (key == "idempotency-key" || key == "x-request-id" || key == "x-correlation-id" || key == "x-trace-id")
        return list({"{{$uuid}}"});
    return {};
}

namespace {

template <class Text>
std::vector<std::string> suggestFrom(std::string_view typed, std::span<const Text> candidates, std::int64_t limit) {
    std::vector<std::string> out;
    const std::string needle = text::lowercased(text::trimSpacesAndTabs(typed));
    if (needle.empty() || limit <= 0) return out;
    // Holds views into the candidates, which become strings only when they are appended to the
    // result below.
    std::vector<std::string_view> contained;
    for (const Text& candidate : candidates) {
        std::string folded = text::lowercased(candidate);
        if (folded == needle) continue;
        if (folded.starts_with(needle)) {
            out.emplace_back(candidate);
        } else if (folded.find(needle) != std::string::npos) {
            contained.emplace_back(candidate);
        }
    }
    out.insert(out.end(), contained.begin(), contained.end());
    // The limit is known to be positive here, so the cast to unsigned can't turn a negative limit
    // into a huge one. Cutting after the groups are joined drops the weaker matches first.
    if (out.size() > static_cast<std::uint64_t>(limit)) out.resize(static_cast<std::size_t>(limit));
    return out;
}

} // namespace

std::vector<std::string> suggest(std::string_view typed, std::span<const std::string_view> candidates, std::int64_t limit) {
    return suggestFrom(typed, candidates, limit);
}

std::vector<std::string> suggest(std::string_view typed, std::span<const std::string> candidates, std::int64_t limit) {
    return suggestFrom(typed, candidates, limit);
}

} // namespace HeaderCatalog

} // namespace dovremark
