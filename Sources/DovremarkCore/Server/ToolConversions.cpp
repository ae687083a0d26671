/*
 * Turns tool arguments into the model's rows and bodies, and requests and responses back into JSON
 * answers. Argument objects become rows through perCallVariables, which kv reuses, while makeBody
 * sends form text through formPairs. The two describe functions build the answers key by key and
 * leave out optional parts that have no value. Where rows become a JSON object, the first row of a
 * repeated key is the one shown.
 */
#include "Server/ToolConversions.h"

#include <algorithm>
#include <cmath>

#include "Model/Variables.h"
#include "Platform/Text/Dates.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/URL.h"
#include "Server/JSONText.h"
#include "Store/WorkspaceStore.h"

namespace dovremark::ToolConversions {

namespace {

// Percent-decoding; a text with an invalid escape, or whose decoded bytes are not UTF-8, stays.
std::string percentDecoded(std::string_view text) {
    // The decoder gives no value for a text it cannot decode, and the input is then returned
    // unchanged.
    return url::percentDecodeText(text).value_or(std::string(text));
}

// Enabled rows with a non-empty key; the first row of a repeated key wins.
JSON rowObject(const KeyValues& rows) {
    JSON o = JSON::object();
    for (const auto& row : rows) {
        if (!row.enabled || row.key.empty()) continue;
        if (!o.contains(row.key)) o[row.key] = row.value;
    }
    return o;
}

} // namespace

std::string stringify(const JSON& value) { return JSONPath::stringify(value); }

std::vector<KeyValue> perCallVariables(const JSON& object) {
    std::vector<KeyValue> rows;
    if (!object.is_object()) return rows;
    rows.reserve(object.size());
    // Names in a JSON object are unique, so no two rows share a key.
    for (auto it = object.begin(); it != object.end(); ++it) rows.push_back(KeyValue::make(it.key(), stringify(*it)));
    return rows;
}

KeyValues kv(const JSON* value) {
    // A null pointer means the argument was missing; a JSON null or another non-object is handled
    // by perCallVariables and gives no rows either.
    if (!value) return {};
    // The object's members come in ascending byte order of their names, which is code point order.
    return KeyValues(perCallVariables(*value));
}

KeyValues formPairs(std::string_view text) {
    std::vector<KeyValue> rows;
    for (auto piece : text::split(text, '&')) {
        if (piece.empty()) continue;
        // "==a=b=c" loses its leading signs and becomes key "a" with value "b=c", since only the
        // next "=" separates. "a" alone gives an empty value, and a piece of nothing but "=" gives
        // a row with empty key and value.
        std::size_t lead = piece.find_first_not_of('=');
        std::string_view rest = lead == std::string_view::npos ? std::string_view() : piece.substr(lead);
        std::size_t eq = rest.find('=');
        std::string_view key = rest.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : rest.substr(eq + 1);
        // Decoding comes after the splitting, so "%26" and "%3D" end up as characters of a key or
        // value and do not separate anything.
        rows.push_back(KeyValue::make(percentDecoded(key), percentDecoded(value)));
    }
    return KeyValues(std::move(rows));
}

RequestBody makeBody(std::string_view text, std::optional<std::string_view> kindText) {
    std::optional<BodyKind> kind;
    // An unknown name leaves `kind` empty, just as if none had been given, and the kind is then
    // guessed from the text.
    if (kindText) kind = fromRawValue<BodyKind>(*kindText);
    RequestBody body;
    if (kind == BodyKind::formURLEncoded) {
        body.kind = BodyKind::formURLEncoded;
        body.form = formPairs(text);
        return body;
    }
    if (!kind) {
        // Only the guess uses the trimmed view; the body keeps the text as given. "  [1]" is taken
        // as JSON, but a line feed before the bracket is not trimmed and makes it text.
        std::string_view stripped = text::trimSpacesAndTabs(text);
        bool looksJSON = !stripped.empty() && (stripped.front() == '{' || stripped.front() == '[');
        body.kind = looksJSON ? BodyKind::json : BodyKind::text;
    } else {
        body.kind = *kind;
    }
    body.raw = std::string(text);
    return body;
}

void upsert(KeyValues& rows, std::string_view key, std::string_view value) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].key == key) {
            KeyValue& row = rows.mutableAt(i);
            row.value = std::string(value);
            row.enabled = true;
            // Later rows with the same key stay as they are, enabled or not.
            return;
        }
    }
    rows.push_back(KeyValue::make(std::string(key), std::string(value)));
}

bool looksSecret(std::string_view name) {
    std::string lower = text::lowercased(name);
    static constexpr std::string_view words[] = {
        "token", "secret", "password", "passwd", "apikey", "api_key", "api-key", "auth", "credential"};
    for (auto w : words) {
        // Matches anywhere in the name, so "AUTHOR" counts because it contains "auth".
        if (lower.find(w) != std::string::npos) return true;
    }
    // "key" counts only at the end: "signingKey" matches, "keyboard" does not.
    return lower.ends_with("key");
}

std::string sentence(std::string text) {
    // Only a full stop is recognised: "Failed!" becomes "Failed!." and an empty text becomes ".".
    if (!text.ends_with('.')) text += '.';
    return text;
}

JSON describe(WorkspaceStore& store, const APIRequest& request) {
    // The holding collection is the first one that has a request with this id.
    std::optional<std::string> holder;
    const WorkspaceIndex& index = store.index();
    // A request that is not in the workspace has no place in the index, and the answer then has no
    // "collection".
    if (auto placed = index.request(request.id)) holder = index.workspace().collections[placed->collection].name;
    JSON d = JSON::object();
    d["id"] = request.id.string();
    d["name"] = request.name;
    d["method"] = std::string(rawValue(request.method));
    d["url"] = request.url;
    d["query"] = rowObject(request.query);
    d["headers"] = rowObject(request.headers);
    d["auth"] = std::string(rawValue(request.auth.kind));
    d["followRedirects"] = request.followRedirects;
    d["timeout"] = request.timeout;
    if (holder) d["collection"] = std::move(*holder);
    if (request.body.kind != BodyKind::none) {
        d["bodyKind"] = std::string(rawValue(request.body.kind));
        if (request.body.kind == BodyKind::formURLEncoded || request.body.kind == BodyKind::multipart) {
            JSON form = JSON::object();
            for (const auto& row : request.body.form) {
                // Unlike rowObject, this keeps an enabled row whose key is empty.
                if (row.enabled && !form.contains(row.key)) form[row.key] = row.value;
            }
            d["body"] = std::move(form);
        } else {
            d["body"] = request.body.raw;
        }
    }
    if (!request.notes.empty()) d["notes"] = request.notes;
    return d;
}

JSON describe(const StoredResponse& response, std::int64_t limit) {
    JSON d = JSON::object();
    d["status"] = response.status;
    d["statusText"] = HTTPStatus::reasonPhrase(response.status);
    double ms = std::trunc(response.duration * 1000.0);
    // 0.1239 s gives 123. A negative, infinite or NaN duration gives 0, and the cap keeps the cast
    // within int64.
    d["durationMs"] = (std::isfinite(ms) && ms > 0) ? static_cast<std::int64_t>(std::min(ms, 9.0e18)) : 0;
    d["bytes"] = response.body.size();
    d["url"] = response.url;
    d["method"] = std::string(rawValue(response.method));
    d["sentAt"] = dates::iso8601(response.sentAt);
    JSON headers = JSON::object();
    for (const auto& row : response.headers) {
        // The comparison is by exact key, so names that differ in letter case are separate
        // entries.
        if (!headers.contains(row.key)) headers[row.key] = row.value;
    }
    d["headers"] = std::move(headers);
    if (response.error) d["error"] = *response.error;

    // The body as text, repaired only when it is not valid UTF-8: a large body is not copied
    // just to give its first characters.
    std::string repaired;
    // A view into the response, or into `repaired` below; that is why `repaired` is declared
    // outside the block that fills it.
    std::string_view text = response.body;
    if (!text::isValidUTF8(text)) {
        repaired = response.bodyText();
        text = repaired;
    }
    auto max = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    // A text of no more bytes than the limit has no more characters either.
    if (text.size() > max) {
        std::size_t n = 0;
        std::string prefix = text::firstCharacters(text, max, &n);
        // Bytes over the limit need not mean characters over it: five euro signs are 15 bytes, so
        // with a limit of 10 they get this far, but n is 5 and the body is given whole.
        if (n > max) {
            // A cut body is given as text even when the response is JSON, because the return comes
            // before the parsing step.
            d["body"] = std::move(prefix);
            d["bodyTruncated"] = true;
            d["bodyChars"] = n;
            return d;
        }
    }
    if (response.isJSON()) {
        // A body that is declared JSON but does not parse falls through to the text form below.
        if (auto parsed = JSONText::parse(response.body)) {
            d["body"] = std::move(*parsed);
            return d;
        }
    }
    d["body"] = repaired.empty() ? std::string(text) : std::move(repaired);
    return d;
}

} // namespace dovremark::ToolConversions
