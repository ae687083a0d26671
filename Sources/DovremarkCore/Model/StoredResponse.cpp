/*
 * Derives text, content type, a JSON guess and a status phrase from a stored exchange anew on each
 * call, and leaves comparison, hashing and coding to the `fields` helpers.
 */
#include "Model/StoredResponse.h"

#include <algorithm>

#include "Model/FieldsCoding.h"
#include "Platform/JSON/StoreJSON.h"
#include "Platform/Text/Text.h"

namespace dovremark {

std::string StoredResponse::bodyText() const {
    return text::repairUTF8(body);
}

std::optional<std::string> StoredResponse::contentType() const {
    constexpr std::string_view name = "Content-Type";
    for (const auto& row : headers) {
        // The first matching row wins, and its value is returned whole, parameters included.
        if (text::equalIgnoringCase(row.key, name)) return row.value;
    }
    return std::nullopt;
}

// A type such as "application/problem+json" is enough by itself. Otherwise the first non-blank
// character decides, whatever the header says; the body is never parsed, so "[oops" counts as
// JSON.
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


} // namespace dovremark
