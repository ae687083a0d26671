#include "Model/StoredResponse.h"

#include <algorithm>
#include <functional>

#include "Platform/StoreJSON.h"
#include "Platform/Text.h"

namespace dovremark {

namespace {

inline void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

bool equalOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || text::equal(*a, *b);
}

bool asciiEqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool isASCII(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::string StoredResponse::bodyText() const {
    return text::repairUTF8(body);
}

std::optional<std::string> StoredResponse::contentType() const {
    constexpr std::string_view name = "Content-Type";
    for (const auto& row : headers) {
        bool match = isASCII(row.key) ? asciiEqualIgnoringCase(row.key, name) : text::equalIgnoringCase(row.key, name);
        if (match) return row.value;
    }
    return std::nullopt;
}

bool StoredResponse::isJSON() const {
    if (auto type = contentType()) {
        if (text::lowercased(*type).find("json") != std::string::npos) return true;
    }
    auto startsLikeJSON = [](std::string_view text) {
        std::string_view trimmed = text::trimWhitespaceAndNewlines(text);
        return !trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[');
    };
    if (text::isValidUTF8(body)) return startsLikeJSON(body);  // no copy of a well-formed body
    return startsLikeJSON(bodyText());
}

std::string StoredResponse::statusText() const {
    return HTTPStatus::reasonPhrase(status);
}

bool operator==(const StoredResponse& a, const StoredResponse& b) {
    return a.id == b.id && a.requestID == b.requestID && a.sentAt == b.sentAt && a.method == b.method &&
        text::equal(a.url, b.url) && a.requestHeaders == b.requestHeaders &&
        equalOptionalText(a.requestBody, b.requestBody) && a.status == b.status && a.headers == b.headers &&
        a.body == b.body && a.duration == b.duration && equalOptionalText(a.error, b.error);
}

std::size_t hashValue(const StoredResponse& r) {
    std::size_t seed = 0;
    combine(seed, std::hash<UUID>{}(r.id));
    combine(seed, std::hash<UUID>{}(r.requestID));
    combine(seed, std::hash<long long>{}(static_cast<long long>(r.sentAt.time_since_epoch().count())));
    combine(seed, std::hash<std::string_view>{}(rawValue(r.method)));
    combine(seed, text::hash(r.url));
    for (const auto& row : r.requestHeaders) combine(seed, hashValue(row));
    combine(seed, r.requestBody ? text::hash(*r.requestBody) + 1 : 0);
    combine(seed, std::hash<std::int64_t>{}(r.status));
    for (const auto& row : r.headers) combine(seed, hashValue(row));
    combine(seed, std::hash<std::string>{}(r.body));
    combine(seed, std::hash<double>{}(r.duration));
    combine(seed, r.error ? text::hash(*r.error) + 1 : 0);
    return seed;
}

// Members in ascending key order, as the store's writer requires.
void encode(StoreJSON::Writer& w, const StoredResponse& r) {
    w.beginObject();
    w.key("body");
    w.bytes(r.body);
    w.key("duration");
    w.number(r.duration);
    if (r.error) {
        w.key("error");
        w.string(*r.error);
    }
    w.key("headers");
    encode(w, r.headers);
    w.key("id");
    w.uuid(r.id);
    w.key("method");
    w.string(rawValue(r.method));
    if (r.requestBody) {
        w.key("requestBody");
        w.string(*r.requestBody);
    }
    w.key("requestHeaders");
    encode(w, r.requestHeaders);
    w.key("requestID");
    w.uuid(r.requestID);
    w.key("sentAt");
    w.date(r.sentAt);
    w.key("status");
    w.integer(r.status);
    w.key("url");
    w.string(r.url);
    w.endObject();
}

StoredResponse decodeStoredResponse(const StoreJSON::Node& node) {
    StoredResponse r;
    r.id = node.required("id").uuid();
    r.requestID = node.required("requestID").uuid();
    r.sentAt = node.required("sentAt").date();
    {
        StoreJSON::Node m = node.required("method");
        auto method = fromRawValue<HTTPMethod>(m.string());
        if (!method) {
            m.fail(StoreJSON::DecodingError::Kind::dataCorrupted,
                "Cannot initialize HTTPMethod from invalid String value " + std::string(m.string()));
        }
        r.method = *method;
    }
    r.url = std::string(node.required("url").string());
    {
        StoreJSON::Node h = node.required("requestHeaders");
        r.requestHeaders = decodeKeyValues(h);
    }
    if (auto b = node.optional("requestBody")) r.requestBody = std::string(b->string());
    r.status = node.required("status").integer();
    {
        StoreJSON::Node h = node.required("headers");
        r.headers = decodeKeyValues(h);
    }
    r.body = node.required("body").bytes();
    r.duration = node.required("duration").number();
    if (auto e = node.optional("error")) r.error = std::string(e->string());
    return r;
}

namespace HTTPStatus {

const std::map<std::int64_t, std::string>& phrases() {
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
    if (status >= 100 && status < 200) return "informational";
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
    bool start = true;
    for (char& c : out) {
        if (c == ' ' || c == '-') {
            start = true;
            continue;
        }
        if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        else if (!start && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        start = false;
    }
    return out;
}

} // namespace

std::string reasonPhrase(std::int64_t status) {
    const auto& table = phrases();
    if (auto it = table.find(status); it != table.end()) return it->second;
    std::string_view description = platformDescription(status);
    if (description == "no error") return {};
    return capitalized(description);
}

} // namespace HTTPStatus

} // namespace dovremark
