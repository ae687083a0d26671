#include "Model/StoredResponse.h"

#include <algorithm>

#include "Model/FieldsCoding.h"
#include "Platform/JSON/StoreJSON.h"
#include "Platform/Text/Text.h"

namespace dovremark {

namespace {

} // namespace

std::string StoredResponse::bodyText() const {
    return text::repairUTF8(body);
}

std::optional<std::string> StoredResponse::contentType() const {
    constexpr std::string_view name = "Content-Type";
    for (const auto& row : headers) {
        if (text::equalIgnoringCase(row.key, name)) return row.value;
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

bool operator==(const StoredResponse& a, const StoredResponse& b) { return fields::equal(a, b); }

std::size_t hashValue(const StoredResponse& r) { return fields::hash(r); }

void encode(StoreJSON::Writer& w, const StoredResponse& r) { fields::encode(w, r); }

StoredResponse decodeStoredResponse(const StoreJSON::Node& node) {
    return fields::decode<StoredResponse, fields::RequiredNull::untyped>(node);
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
