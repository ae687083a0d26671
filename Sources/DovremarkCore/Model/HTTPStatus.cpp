// HTTP status codes: their reason phrases and a guide to what each means.
#include "Model/HTTPStatus.h"

#include <algorithm>
#include <string_view>

namespace dovremark {

// The code is not checked against any table, so 599 gives a path ending in "/599" just as 404
// gives one ending in "/404".
std::string StatusGuide::docsURL() const {
    return "https://developer.mozilla.org/en-US/docs/Web/HTTP/Status/" + std::to_string(code);
}

namespace HTTPStatus {

// The reference stays valid for the rest of the program and the table is const, so callers can
// keep iterators into it without copying.
const std::map<std::int64_t, std::string>& phrases() {
    // A local static is initialized under the language's own locking, so threads that make the
    // first call together still see one complete table.
    static const std::map<std::int64_t, std::string> table{
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
        {204, "No Content"}, {206, "Partial Content"}, {301, "Moved Permanently"}, {302, "Found"},
        {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {408, "Request Timeout"},
        {409, "Conflict"}, {410, "Gone"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {415, "Unsupported Media Type"}, {418, "I'm a teapot"}, {422, "Unprocessable Entity"},
        {429, "Too Many Requests"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
    };
    return table;
}

namespace {

// The lower-case status descriptions a desktop HTTP stack gives for codes outside the table:
// the well-known codes by name, the others by their class. "no error" stands for success.
std::string_view platformDescription(std::int64_t status) {
    // reasonPhrase asks phrases() first, so a case added here for a code already in that table
    // would have no effect on the phrase. The returned views refer to string literals and
    // therefore stay valid after the call.
    switch (status) {
    case 102: return "processing";
    case 203: return "non-authoritative information";
    case 205: return "reset content";
    case 207: return "multi-status";
    case 300: return "multiple choices";
    case 305: return "use proxy";
    case 407: return "proxy authentication required";
    case 411: return "length required";
    case 414: return "requested URL too long";
    case 416: return "requested range not satisfiable";
    case 417: return "expectation failed";
    case 421: return "misdirected request";
    case 423: return "locked";
    case 424: return "failed dependency";
    case 426: return "upgrade required";
    case 428: return "precondition required";
    case 431: return "request header fields too large";
    case 451: return "unavailable for legal reasons";
    case 505: return "unsupported version";
    case 506: return "variant also negotiates";
    case 507: return "insufficient storage";
    case 508: return "loop detected";
    case 511: return "network authentication required";
    default: break;
    }
    // Only codes without a case above reach these ranges: 103 becomes "informational" and 499
    // becomes "client error".
    if (status >= 100 && status < 200) return "informational";
    // reasonPhrase compares against this exact text to return an empty phrase, so a change of
    // wording has to be made here, in the final return and in that comparison together.
    if (status >= 200 && status < 300) return "no error";
    if (status >= 300 && status < 400) return "redirected";
    if (status >= 400 && status < 500) return "client error";
    if (status >= 500 && status < 600) return "server error";
    return "no error";  // no HTTP status at all (0 and the like): nothing to say
}

// Every word starts with an upper-case letter, the rest lower case; words are separated by
// spaces and hyphens.
std::string capitalized(std::string_view s) {
    std::string out(s);
    // True while the next character would begin a word. It starts out true for the first word, and
    // each separator sets it again, so "non-authoritative information" becomes "Non-Authoritative
    // Information".
    bool start = true;
    for (char& c : out) {
        if (c == ' ' || c == '-') {
            start = true;
            continue;
        }
        // Upper and lower case ASCII letters lie 32 apart ('a' is 97, 'A' is 65). Capitals inside
        // a word are lowered too, so "requested URL too long" gives "Requested Url Too Long".
        // Bytes that are not ASCII letters stay as they are.
        if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        else if (!start && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        // Whatever is not a separator ends the start of the word, even a digit: "4xx" would stay
        // "4xx" and not become "4Xx".
        start = false;
    }
    return out;
}

} // namespace

std::string reasonPhrase(std::int64_t status) {
    const auto& table = phrases();
    if (auto it = table.find(status); it != table.end()) return it->second;
    std::string_view description = platformDescription(status);
    // Tested before capitalizing, since capitalized would turn the marker into "No Error" and the
    // comparison would no longer match.
    if (description == "no error") return {};
    return capitalized(description);
}

namespace {

// One guide, possibly shared by several codes. Its texts are views of string literals, which need
// no owner; guide copies them into the strings of the StatusGuide it returns.
struct Entry {
    // Codes with the same advice share an entry, as 301 and 308 do. A code should occur in one
    // entry only, because guide stops at the first match and would never reach a second.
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

// Title and summary come from separate sources: the title from reasonPhrase, the summary and tips
// from entries or, failing that, from the class of the code. A code can therefore have a specific
// title with a general summary: 505 is titled "Unsupported Version" and gets the server error
// text.
StatusGuide guide(std::int64_t code) {
    StatusGuide g;
    g.code = code;
    g.title = reasonPhrase(code);
    // The entries are filled during static initialization, unlike the table in phrases(), which is
    // built on demand, so this function is meant for calls made after start-up. A linear search is
    // enough for a list this short.
    for (const Entry& e : entries) {
        if (std::find(e.codes.begin(), e.codes.end(), code) == e.codes.end()) continue;
        g.summary = e.summary;
        // Builds an owned string from each view and keeps the order of the entry, which is the
        // order of display.
        g.tips.assign(e.tips.begin(), e.tips.end());
        return g;
    }
    // Reached by codes without an entry, among them 100 and 101, which have a phrase in the table
    // but no guide of their own. The tips stay empty in this branch and the next.
    if (code >= 100 && code <= 199) {
        g.summary = "Informational — the server is still working on the request.";
    } else if (code >= 200 && code <= 299) {
        // For an unlisted code such as 299 the title remains empty here, because reasonPhrase
        // gives nothing for it and "Unknown" is filled in only by the last branch.
        g.summary = "Success.";
    } else if (code >= 300 && code <= 399) {
        // Serves codes such as 300 and 305, which have a title by name, and 399, whose title is
        // just "Redirected".
        g.summary = "Redirection — look at the Location header.";
        g.tips = {"Toggle Follow redirects in the Docs tab to see the redirect itself."};
    } else if (code >= 400 && code <= 499) {
        g.summary = "Client error — something about this request needs to change.";
        g.tips = {"Read the response body; most APIs explain what was wrong."};
    } else if (code >= 500 && code <= 599) {
        g.summary = "Server error — the problem is on their side.";
        g.tips = {"Retry later; report with the request id if it persists."};
    } else {
        // Codes such as 0, 99 and 600 have no phrase and take this title. The test keeps a phrase
        // from being overwritten should phrases() gain a code outside the five classes.
        if (g.title.empty()) g.title = "Unknown";
        g.summary = "Non-standard status code.";
    }
    return g;
}

} // namespace HTTPStatus

} // namespace dovremark
