#pragma once
// Postman Collection Format v2.1: export of one collection; import of collections (v2.0 and
// v2.1) and environments. Stateless; reads and writes no files.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "Model/Models.h"
#include "Platform/Utility/Error.h"
#include "Platform/JSON/LooseJSON.h"

namespace dovremark::PostmanFormat {

// The published identifier of the Postman Collection Format v2.1.0.
inline constexpr std::string_view schemaV21 = "https://schema.getpostman.com/json/collection/v2.1.0/collection.json";

// The collection as a Postman v2.1 file: UTF-8 JSON, pretty-printed, keys sorted, "/" plain.
// Placeholders and secrets are written as stored. Never fails on a value of the model.
std::string exportCollection(const APICollection& collection);

// The pieces of the export.
nlohmann::json exportItem(const CollectionItem& item);
// "?" (or "&" when the stored URL already holds a "?" before any "#") and the enabled rows
// with a key. The export's "raw" URL places this text before the URL's "#fragment".
std::string queryString(const APIRequest& request);
// The auth object; none for kind inherit.
std::optional<nlohmann::json> exportAuth(const Auth& auth);
// The OAuth 2 attribute list.
nlohmann::json exportOAuth2(const OAuth2Config& config);

// The one failure of the format check; description() is the user's text.
class ImportError : public Error {
public:
    enum class Kind { notACollection };
    static ImportError notACollection();
    Kind kind() const { return kind_; }
    friend bool operator==(const ImportError& a, const ImportError& b) { return a.kind_ == b.kind_; }

private:
    ImportError(Kind kind, std::string description) : Error(std::move(description)), kind_(kind) {}
    Kind kind_;
};

// A collection file gives a collection, an environment file an environment.
using Imported = std::variant<APICollection, APIEnvironment>;

// Reads a Postman collection (v2.0 or v2.1; "info" an object and an "item" key) or environment
// ("values" an array and a "name" key); a file that is both is a collection. Everything past
// that check is lenient: values of the wrong kind count as absent and take defaults, entries
// that cannot be read are dropped. Every collection, folder, request, environment and row gets
// a new id. A URL object gives the rows of its "query" and the URL of its "raw" text without the
// query ("#fragment" kept), or, without "raw", the URL put together from its protocol, host,
// port, path and hash. Throws LooseJSON::ParseError for bytes that are not JSON (or nest deeper than 512
// levels) and ImportError for JSON that is neither form.
Imported importFile(std::string_view bytes);

// The pieces of the import, over values of a parsed file (nothing stands for an absent value).
// An array of items to folders and requests; other entries are dropped.
CollectionItems items(const LooseJSON::Value& array);
// An array of row objects ("key", "value", "disabled") to rows.
KeyValues variables(const LooseJSON::Value& array);
// An auth object to an Auth; an unknown or missing "type" gives kind inherit.
Auth auth(const LooseJSON::Value& object);
// A body object to a RequestBody; `headers` (the request's rows) decide the kind of a raw body
// without a JSON or XML language.
RequestBody body(const LooseJSON::Value& object, const KeyValues& headers);
// The value of "urlencoded" or "formdata" to rows; anything but an array gives none.
KeyValues formRows(const std::optional<LooseJSON::Value>& value);
// An attribute of an auth type in either form: an object's member (v2.0), or the "value" of
// the first entry of an array whose "key" is `key` (v2.1).
std::optional<LooseJSON::Value> rawParam(const std::optional<LooseJSON::Value>& container, std::string_view key);
// The OAuth 2 attribute list (or v2.0 object) to settings, reading this system's own
// "dovremark_" entries back.
OAuth2Config oauth2(const std::optional<LooseJSON::Value>& attributes);
// The text of a value: absent and null give "", a text itself, a number its decimal text,
// a boolean "1" or "0", an array or object its compact JSON text (keys sorted).
std::string stringValue(const std::optional<LooseJSON::Value>& value);
// Sets `request.url` to the text before the first "?", and with keepQueryRows replaces the
// query rows by the pieces after it (split at "&", each once at its first "="; a piece that
// begins with "=" is all key after that "=", with an empty value).
void applyURL(std::string_view text, APIRequest& request, bool keepQueryRows);

} // namespace dovremark::PostmanFormat
