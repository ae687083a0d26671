#include "Engine/HTTPReference.h"

#include <algorithm>
#include <initializer_list>

#include "Platform/Text/Text.h"

namespace dovremark {

namespace HeaderCatalog {

std::vector<std::string> values(std::string_view headerName) {
    const std::string key = text::lowercased(headerName);
    auto list = [](std::initializer_list<std::string_view> items) { return std::vector<std::string>(items.begin(), items.end()); };
    if (key == "content-type") {
        std::vector<std::string> out(mimeTypes.begin(), mimeTypes.end() - 1);  // all but "*/*"
        out.emplace_back("application/json; charset=utf-8");
        return out;
    }
    if (key == "accept") return std::vector<std::string>(mimeTypes.begin(), mimeTypes.end());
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

std::string StatusGuide::docsURL() const {
    return "https://developer.mozilla.org/en-US/docs/Web/HTTP/Status/" + std::to_string(code);
}

namespace HTTPStatus {

namespace {

struct Entry {
    std::vector<std::int64_t> codes;
    std::string_view summary;
    std::vector<std::string_view> tips;
};

// The codes with guides of their own.
const std::vector<Entry> entries = {
    {{200}, "The request succeeded and the body holds the result.", {"For POST, many APIs return 201 instead — 200 with a body is fine too."}},
    {{201}, "Something was created. The body or a Location header usually points at it.", {"Check the Location header for the new resource's URL."}},
    {{202}, "Accepted for processing, but not finished yet.", {"Poll the URL in Location or a job endpoint for completion."}},
    {{204}, "Success with no body — normal for DELETE and some PUT/PATCH calls.", {"An empty body here is not an error."}},
    {{206}, "Only part of the resource was returned, because you sent a Range header.", {"Check Content-Range for which bytes you got."}},
    {{301, 308}, "The resource moved permanently to the URL in Location.", {"Update the request URL.", "Dovremark follows redirects unless you turn that off in Docs → Follow redirects."}},
    {{302, 303, 307}, "Temporary redirect to the URL in Location.", {"302/303 may switch to GET; 307 keeps the method and body.", "Turn off Follow redirects (Docs tab) to inspect the redirect itself."}},
    {{304}, "Not changed since the version you cached; no body returned.", {"You sent If-None-Match or If-Modified-Since — remove it to fetch the full body."}},
    {{400}, "The server couldn't parse or accept the request.", {"Validate the body: is it valid JSON, are required fields present?", "Check Content-Type matches the body (application/json for JSON).", "Look at the response body — most APIs say which field is wrong."}},
    {{401}, "No valid credentials were sent.", {"Auth tab: is a token set, and is the environment providing {{token}}?", "Tokens expire — fetch a fresh one and chain it with {{@Login.body.token}}.", "Check WWW-Authenticate for the scheme the server expects (Bearer vs Basic)."}},
    {{402}, "Payment or plan upgrade required by this API.", {"Check your account/plan with the provider."}},
    {{403}, "You are authenticated, but not allowed to do this.", {"Missing scope or role on the token, or the resource belongs to someone else.", "Some APIs return 403 for a wrong API key — verify the key."}},
    {{404}, "Nothing lives at this URL.", {"Check the path and the base URL / environment — is baseUrl pointing at the right host?", "Path parameters like {{id}} resolve to real values? Hover the URL to see the resolved form.", "Trailing slash and API version segment (/v1 vs /v2) are common culprits."}},
    {{405}, "The URL exists but not for this HTTP method.", {"Check the Allow header for permitted methods.", "POST vs PUT vs PATCH — the API docs will say which one this endpoint takes."}},
    {{406}, "The server can't produce a format your Accept header allows.", {"Set Accept to application/json or */*."}},
    {{408}, "The server gave up waiting for the request.", {"Retry; if it repeats, the body may be too large or the connection slow."}},
    {{409}, "Conflict with the current state — duplicate, version mismatch, or concurrent edit.", {"Re-fetch the resource and retry with the current version/ETag.", "Creating something that already exists? Use PUT/PATCH instead."}},
    {{410}, "Gone for good — the resource was deleted or the endpoint retired.", {"Check the API changelog for the replacement endpoint."}},
    {{412}, "A precondition header (If-Match, If-Unmodified-Since) failed.", {"Fetch the latest ETag and send it in If-Match."}},
    {{413}, "The request body is larger than the server accepts.", {"Upload in parts or compress; check the API's size limit."}},
    {{415}, "The Content-Type of your body isn't supported.", {"Body tab: pick JSON or Form so Dovremark sets the right Content-Type.", "If you set Content-Type manually in Headers, make sure it matches the body."}},
    {{418}, "The server is a teapot. Someone is having fun.", {"RFC 2324. Not a real problem — unless you wanted coffee."}},
    {{422}, "Syntactically fine, semantically rejected — validation failed.", {"The body usually lists the offending fields.", "Types matter: \"1\" vs 1, missing required keys, bad enum values."}},
    {{429}, "Too many requests — you hit a rate limit.", {"Check Retry-After or X-RateLimit-Reset for when to try again.", "Back off; don't hammer the endpoint from a loop."}},
    {{500}, "The server crashed handling this request. It's their bug, but your input may have triggered it.", {"Try a minimal body to see whether a field triggers it.", "Check the response body / a request id header to report to the API team."}},
    {{501}, "The server doesn't implement this method or feature.", {"Check the API docs for supported methods."}},
    {{502}, "A gateway or proxy got an invalid response from the upstream server.", {"Usually transient — retry after a moment.", "If persistent, the backend behind the load balancer may be down."}},
    {{503}, "The service is temporarily unavailable — overloaded or in maintenance.", {"Check Retry-After.", "Look at the provider's status page."}},
    {{504}, "A gateway timed out waiting for the upstream server.", {"Retry; consider a smaller request or pagination if the operation is heavy."}},
};

} // namespace

StatusGuide guide(std::int64_t code) {
    StatusGuide g;
    g.code = code;
    g.title = reasonPhrase(code);
    for (const Entry& e : entries) {
        if (std::find(e.codes.begin(), e.codes.end(), code) == e.codes.end()) continue;
        g.summary = e.summary;
        g.tips.assign(e.tips.begin(), e.tips.end());
        return g;
    }
    if (code >= 100 && code <= 199) {
        g.summary = "Informational — the server is still working on the request.";
    } else if (code >= 200 && code <= 299) {
        g.summary = "Success.";
    } else if (code >= 300 && code <= 399) {
        g.summary = "Redirection — look at the Location header.";
        g.tips = {"Toggle Follow redirects in the Docs tab to see the redirect itself."};
    } else if (code >= 400 && code <= 499) {
        g.summary = "Client error — something about this request needs to change.";
        g.tips = {"Read the response body; most APIs explain what was wrong."};
    } else if (code >= 500 && code <= 599) {
        g.summary = "Server error — the problem is on their side.";
        g.tips = {"Retry later; report with the request id if it persists."};
    } else {
        if (g.title.empty()) g.title = "Unknown";
        g.summary = "Non-standard status code.";
    }
    return g;
}

} // namespace HTTPStatus

} // namespace dovremark
