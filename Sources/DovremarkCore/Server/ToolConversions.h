#pragma once
// What the tools turn arguments into (rows, bodies, per-call variables) and what they turn the
// workspace into (the request description, the response description, sentences).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Model/Models.h"
#include "Model/StoredResponse.h"

namespace dovremark {

class WorkspaceStore;

namespace ToolConversions {

using JSON = nlohmann::json;

// An arguments object to rows: one enabled row per member, in ascending order of the names,
// values as stringify gives them. No rows for null or a value that is no object.
KeyValues kv(const JSON* value);
// "k=v&k2=v2" to rows: empty pieces dropped, leading "=" dropped, each part percent-decoded
// (a part with an invalid escape stays as written; "+" stays "+").
KeyValues formPairs(std::string_view text);
// A body of the kind named exactly by `kind`; without a known kind, json when the text trimmed
// of spaces and tabs begins with "{" or "[", else text.
RequestBody makeBody(std::string_view text, std::optional<std::string_view> kind);
// Sets and enables the first row of that key (letter case counts), or appends a new one.
void upsert(KeyValues& rows, std::string_view key, std::string_view value);
// Whether a variable of that name has its value masked when environments are listed.
bool looksSecret(std::string_view name);
// Text of a JSON value (JSONPath::stringify): a string unchanged, true/false, the number
// text, "null", compact JSON with sorted keys and "/" escaped.
std::string stringify(const JSON& value);
// The per-call variables of send_request: one enabled row per member.
std::vector<KeyValue> perCallVariables(const JSON& object);
// The text with a full stop at its end (a failure's text as the last part of a sentence).
std::string sentence(std::string text);

// The request description; "collection" names the store's collection that holds the request.
JSON describe(WorkspaceStore& store, const APIRequest& request);
// The response description, body cut to `limit` characters.
JSON describe(const StoredResponse& response, std::int64_t limit);

} // namespace ToolConversions

} // namespace dovremark
