// The entries of the tool table, in the order that tools/list and --tools give them. The
// handlers read their arguments themselves.
#include "Server/MCPToolTable.h"

#include <algorithm>
#include <initializer_list>

#include "Platform/JSON/LooseJSON.h"
#include "Server/JSONText.h"
#include "Server/MCPTools.h"

namespace dovremark {

namespace {

// The schemas are written as compact JSON text in the reply writer's form (the members of every
// object in name order), so that tools/list puts them into its reply as they stand.
struct Property {
    // The bare property name, quoted only when schema() writes it. It is a view, so the text
    // behind it must outlive the call; the table passes string literals.
    std::string_view name;
    // Finished JSON text, spliced in without escaping. It has to be one complete value, as str(),
    // obj(), integer() and boolean() return.
    std::string schema;
};

// Builds the inputSchema text of one tool. The properties come by value because they are sorted
// here, so the table can list them in reading order. With none and nothing required the result is
// {"properties":{},"type":"object"}.
std::string schema(std::vector<Property> properties, std::initializer_list<std::string_view> required = {}) {
    // Byte order, the order in which the JSON library's default object keeps its keys. A prefix
    // comes first: send_adhoc's method, url, headers, body, bodyKind, maxBodyChars are written as
    // body, bodyKind, headers, maxBodyChars, method, url.
    std::sort(properties.begin(), properties.end(),
        [](const Property& a, const Property& b) { return a.name < b.name; });
    std::string s = "{\"properties\":{";
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (i > 0) s += ',';
        LooseJSON::appendQuoted(s, properties[i].name);
        s += ':';
        s += properties[i].schema;
    }
    s += '}';
    // The member is left out when nothing is required. Its names keep the caller's order, since
    // array elements are not sorted, and nothing here checks that they are among the properties.
    if (required.size() > 0) {
        s += ",\"required\":[";
        for (auto name = required.begin(); name != required.end(); ++name) {
            if (name != required.begin()) s += ',';
            LooseJSON::appendQuoted(s, *name);
        }
        s += ']';
    }
    // "type" comes last because "properties", "required" and "type" are already in name order. A
    // new member has to be put at its sorted place by hand.
    s += ",\"type\":\"object\"}";
    return s;
}

// A property schema: its members before the description, the description, and those after it.
std::string property(std::string_view before, std::string_view description, std::string_view after) {
    // Plain concatenation: `before` must end in "{" or a comma, and `after` must begin with a
    // comma and close the object. Members sorting below "description" belong in `before`, the
    // others in `after`.
    std::string s(before);
    s += "\"description\":";
    LooseJSON::appendQuoted(s, description);
    s += after;
    return s;
}

// str("Value") gives {"description":"Value","type":"string"}. An empty description is still
// written, as "description":"".
std::string str(std::string_view description) { return property("{", description, ",\"type\":\"string\"}"); }

// An object with free member names and string values, used for headers, query parameters and
// variables. "additionalProperties" sorts before "description", so it goes in front.
std::string obj(std::string_view description) {
    return property("{\"additionalProperties\":{\"type\":\"string\"},", description, ",\"type\":\"object\"}");
}

std::string integer() { return "{\"type\":\"integer\"}"; }
std::string integer(std::string_view description) {
    return property("{", description, ",\"type\":\"integer\"}");
}
std::string boolean(std::string_view description) {
    return property("{", description, ",\"type\":\"boolean\"}");
}

using Effect = MCPTool::Effect;

// The effect decides how MCPServer::callTool runs the handler: a readsOnly one directly, a
// changesWorkspace one inside store().edit(), whose failure becomes an error. Since readsOnly is
// the default, a new tool that edits the workspace must name its effect, or callTool will not save
// the change.
MCPTool tool(std::string_view name, std::string_view description, std::string inputSchema, MCPTool::Handler handler,
    Effect effect = Effect::readsOnly) {
    return MCPTool{std::string(name), std::string(description), std::move(inputSchema), handler, effect};
}

constexpr std::string_view requestDescription = "Request id or exact name";

// Names must be unique, because find() returns the first match. The schemas only tell the client
// what to send: callTool passes the arguments on without checking them against "required" or the
// types, so each handler has to cope with missing or mistyped ones.
std::vector<MCPTool> buildTable() {
    std::vector<MCPTool> t;
    t.push_back(tool("list_collections", "List collections with their request counts and variable names.",
        schema({}),
        &MCPTools::listCollections));
    t.push_back(tool("list_requests",
        "List saved requests (id, name, method, url, folder path). Optionally filter by collection name or id.",
        schema({{"collection", str("Collection name or id (optional)")}}),
        &MCPTools::listRequests));
    t.push_back(tool("get_request", "Full definition of one saved request: url, query, headers, body, auth, notes.",
        schema({{"request", str(requestDescription)}}, {"request"}),
        &MCPTools::getRequest));
    // Takes the default effect, so the blocking exchange does not run inside store().edit().
    t.push_back(tool("send_request",
        "Send a saved request with variables resolved from the active environment (or `environment`), plus "
        "optional per-call `variables` overrides. Returns status, timing, headers and body; the response is "
        "recorded in the app's history.",
        schema({{"request", str(requestDescription)},
                      {"environment", str("Environment name to use instead of the active one")},
                      {"variables", obj("Extra {{name}} values for this call only")},
                      {"maxBodyChars", integer("Truncate the body after this many characters (default 20000)")}},
            {"request"}),
        &MCPTools::sendRequest));
    t.push_back(tool("send_adhoc",
        "Send a one-off HTTP request without saving it. Variables from the active environment still resolve.",
        schema({{"method", str("GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS")},
                      {"url", str("Full URL, may contain {{variables}}")},
                      {"headers", obj("Header name \u2192 value")},
                      {"body", str("Raw body text")},
                      {"bodyKind", str("json | text | xml | formURLEncoded (body as k=v&k2=v2)")},
                      {"maxBodyChars", integer()}},
            {"method", "url"}),
        &MCPTools::sendAdhoc));
    t.push_back(tool("create_request", "Save a new request into a collection (created if missing). Returns its id.",
        schema({{"collection", str("Collection name or id")},
                      {"folder", str("Folder name inside the collection (optional, created if missing)")},
                      {"name", str("Request name")},
                      {"method", str("HTTP method (default GET)")},
                      {"url", str("URL, may contain {{variables}}")},
                      {"query", obj("Query parameters")},
                      {"headers", obj("Headers")},
                      {"body", str("Raw body")},
                      {"bodyKind", str("json | text | xml | formURLEncoded")},
                      {"bearerToken", str("Sets Bearer auth")},
                      {"notes", str("Free-form notes")}},
            {"collection", "name", "url"}),
        &MCPTools::createRequest, Effect::changesWorkspace));
    // Only "request" is required, so a client can leave a field out to keep it. "bodyKind" also
    // offers "none" here, which create_request does not list.
    t.push_back(tool("update_request",
        "Change fields of a saved request. Only provided fields change; `query`/`headers` replace the whole set.",
        schema({{"request", str(requestDescription)},
                      {"name", str("")},
                      {"method", str("")},
                      {"url", str("")},
                      {"query", obj("")},
                      {"headers", obj("")},
                      {"body", str("")},
                      {"bodyKind", str("json | text | xml | formURLEncoded | none")},
                      {"notes", str("")}},
            {"request"}),
        &MCPTools::updateRequest, Effect::changesWorkspace));
    t.push_back(tool("delete_request", "Delete a saved request.",
        schema({{"request", str(requestDescription)}}, {"request"}),
        &MCPTools::deleteRequest, Effect::changesWorkspace));
    t.push_back(tool("get_last_response",
        "The most recent recorded response for a request (from the app or from send_request).",
        schema({{"request", str(requestDescription)}, {"maxBodyChars", integer()}}, {"request"}),
        &MCPTools::getLastResponse));
    // Nothing is required, so the tool can be called without arguments; callTool then hands the
    // handler an empty object.
    t.push_back(tool("list_environments",
        "Environments and their variables. Values whose names look secret (token, secret, password, key) are "
        "masked unless reveal=true.",
        schema({{"reveal", boolean("Show masked values")}}),
        &MCPTools::listEnvironments));
    // "environment" is required although it may be empty: choosing no environment is said with an
    // empty string, not by leaving the member out.
    t.push_back(tool("set_active_environment", "Switch the active environment (also switches it in the app).",
        schema({{"environment", str("Environment name, or empty for none")}}, {"environment"}),
        &MCPTools::setActiveEnvironment, Effect::changesWorkspace));
    t.push_back(tool("set_variable",
        "Create or update a variable in an environment (default: the active one) or in a collection.",
        schema({{"key", str("Variable name")},
                      {"value", str("Value")},
                      {"environment", str("Environment name (default active)")},
                      {"collection", str("Collection name or id \u2014 sets a collection variable instead")}},
            {"key", "value"}),
        &MCPTools::setVariable, Effect::changesWorkspace));
    t.push_back(tool("update_collection",
        "Rename a collection or set its base URL (prefixed to relative request URLs, exposed as {{baseUrl}}) or "
        "notes.",
        schema({{"collection", str("Collection name or id")},
                      {"name", str("New name")},
                      {"baseUrl", str("e.g. https://api.example.com")},
                      {"notes", str("")}},
            {"collection"}),
        &MCPTools::updateCollection, Effect::changesWorkspace));
    t.push_back(tool("import_curl", "Parse a curl command and save it as a request.",
        schema({{"curl", str("The curl command line")},
                      {"collection", str("Collection name or id (default: first)")},
                      {"name", str("Optional request name")}},
            {"curl"}),
        &MCPTools::importCurl, Effect::changesWorkspace));
    t.push_back(tool("generate_code", "Code snippet for a saved request with variables resolved.",
        schema({{"request", str(requestDescription)},
                      {"language", str("cURL | Swift (URLSession) | JavaScript (fetch) | Python (requests) | "
                                          "Go (net/http) | HTTPie")}},
            {"request"}),
        &MCPTools::generateCode));
    t.push_back(tool("export_postman", "Export a collection as Postman Collection v2.1 JSON.",
        schema({{"collection", str("Collection name or id")}}, {"collection"}),
        &MCPTools::exportPostman));
    // Either "request" or "collection" can name the target, which a plain "required" list cannot
    // express, so none is given and the handler must sort it out. By the default effect, all
    // actions run outside store().edit().
    t.push_back(tool("oauth_token",
        "OAuth 2 token for a request (its own or inherited auth) or a collection's default auth. action=status "
        "shows whether a token is cached and when it expires; refresh uses the refresh token or re-runs a "
        "non-interactive grant; new discards the cached token and runs the grant; clear forgets it. "
        "Authorization-code and device-code grants need a person: sign in once in the Dovremark app, after which "
        "refreshes work here. Tokens are masked unless reveal=true.",
        schema({{"request", str(requestDescription)},
                      {"collection", str("Collection name or id (instead of request)")},
                      {"action", str("status (default) | refresh | new | clear")},
                      {"reveal", boolean("Include the raw access token")}}),
        &MCPTools::oauthToken));
    return t;
}

} // namespace

namespace MCPToolTable {

// Built on the first call and constant from then on, so references to the table and pointers to
// its entries stay valid while the process runs. C++ makes the initialization of a local static
// happen once, even with concurrent first calls.
const std::vector<MCPTool>& tools() {
    static const std::vector<MCPTool> table = buildTable();
    return table;
}

// Exact, case-sensitive match by linear search; null for an unknown name, which the server turns
// into a methodNotFound error. The pointer refers into the static table and is not the caller's to
// free.
const MCPTool* find(std::string_view name) {
    for (const auto& entry : tools()) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// MCPServer::handle() appends this text unparsed after "result": in its reply, so it must be a
// complete JSON object with its members already in name order.
const std::string& listResult() {
    static const std::string text = [] {
        std::string out = "{\"tools\":[";
        for (const auto& entry : tools()) {
            // Only the first entry follows the opening "[". Later ones follow the "}" of the entry
            // before, so they get the comma.
            if (out.back() != '[') out += ',';
            out += "{\"description\":";
            LooseJSON::appendQuoted(out, entry.description);
            out += ",\"inputSchema\":";
            // Not quoted, because it is JSON already. One malformed schema would spoil the whole
            // tools/list reply and leave definitions() empty.
            out += entry.inputSchema;
            out += ",\"name\":";
            LooseJSON::appendQuoted(out, entry.name);
            out += '}';
        }
        out += "]}";
        return out;
    }();
    return text;
}

// Parsed from listResult() rather than built separately, so the JSON value and the text sent to
// clients cannot drift apart.
const nlohmann::json& definitions() {
    static const nlohmann::json list = [] {
        auto result = JSONText::parse(listResult());
        // The parsed value is local to the lambda, so its "tools" array can be moved out instead
        // of copied. Text that does not parse gives an empty array, not an exception.
        return result ? std::move((*result)["tools"]) : nlohmann::json::array();
    }();
    return list;
}

} // namespace MCPToolTable

} // namespace dovremark
