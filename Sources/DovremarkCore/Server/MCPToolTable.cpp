// The table of the 17 tools: name, description, input schema and handler of each, in the order
// that tools/list and --tools give them. The handlers read their arguments themselves.
#include "Server/MCPServer.h"

namespace dovremark {

using JSON = MCPServer::JSON;

// Builds the JSON Schema object for a tool's arguments. Properties that are not an object become
// {}, and "required" is left out when no name is given. The schema informs the client; callTool()
// does not check arguments against it, so the handlers have to cope with missing or mistyped
// members.
JSON MCPServer::schema(JSON properties, const std::vector<std::string>& required) {
    JSON s = JSON::object();
    s["type"] = "object";
    s["properties"] = properties.is_object() ? std::move(properties) : JSON::object();
    if (!required.empty()) s["required"] = required;
    return s;
}

// An empty description is still written, as "description": "". The entry for update_request uses
// this for fields whose names speak for themselves.
JSON MCPServer::str(std::string_view description) {
    return JSON{{"type", "string"}, {"description", std::string(description)}};
}

// A map with free member names: additionalProperties declares the type of each value, since no
// names are fixed in advance.
JSON MCPServer::obj(std::string_view description) {
    return JSON{{"type", "object"}, {"description", std::string(description)},
        {"additionalProperties", JSON{{"type", "string"}}}};
}

namespace {

// Writes no description member at all, unlike str("").
JSON integer() { return JSON{{"type", "integer"}}; }
JSON integer(std::string_view description) {
    return JSON{{"type", "integer"}, {"description", std::string(description)}};
}
JSON boolean(std::string_view description) {
    return JSON{{"type", "boolean"}, {"description", std::string(description)}};
}

using Effect = MCPServer::Tool::Effect;

// The effect defaults to readsOnly, so an entry whose handler changes the workspace has to pass
// changesWorkspace. Without it callTool() would run the handler directly, outside the store's
// edit() with its lock, save and rollback.
MCPServer::Tool tool(std::string_view name, std::string_view description, JSON inputSchema, MCPServer::Handler handler,
    Effect effect = Effect::readsOnly) {
    return MCPServer::Tool{std::string(name), std::string(description), std::move(inputSchema), handler, effect};
}

// One wording for the "request" argument, shared by the entries that take one.
constexpr std::string_view requestDescription = "Request id or exact name";

// The order of the push_back calls is the order clients see. Each entry ties a name to its
// handler, and nothing else does: a new tool needs its member function declared in the header and
// an entry here, and dispatch() stays unchanged. The nested braces become JSON objects because
// each inner pair starts with a string.
std::vector<MCPServer::Tool> buildTable() {
    using S = MCPServer;
    std::vector<MCPServer::Tool> t;
    t.push_back(tool("list_collections", "List collections with their request counts and variable names.",
        S::schema(JSON::object()),
        &S::listCollectionsTool));
    // No required list is passed, so a call without arguments fits the schema.
    t.push_back(tool("list_requests",
        "List saved requests (id, name, method, url, folder path). Optionally filter by collection name or id.",
        S::schema({{"collection", S::str("Collection name or id (optional)")}}),
        &S::listRequestsTool));
    t.push_back(tool("get_request", "Full definition of one saved request: url, query, headers, body, auth, notes.",
        S::schema({{"request", S::str(requestDescription)}}, {"request"}),
        &S::getRequestTool));
    // Keeps the default effect although the response is recorded, so the exchange does not run
    // inside edit(), where a slow server would hold the folder's lock. The 20000 in the text is
    // typed by hand and has to follow defaultBodyLimit when that changes.
    t.push_back(tool("send_request",
        "Send a saved request with variables resolved from the active environment (or `environment`), plus "
        "optional per-call `variables` overrides. Returns status, timing, headers and body; the response is "
        "recorded in the app's history.",
        S::schema({{"request", S::str(requestDescription)},
                      {"environment", S::str("Environment name to use instead of the active one")},
                      {"variables", S::obj("Extra {{name}} values for this call only")},
                      {"maxBodyChars", integer("Truncate the body after this many characters (default 20000)")}},
            {"request"}),
        &S::sendRequestTool));
    // There is no name to look up here, so method and URL are both required, unlike
    // create_request, where the method has a default.
    t.push_back(tool("send_adhoc",
        "Send a one-off HTTP request without saving it. Variables from the active environment still resolve.",
        S::schema({{"method", S::str("GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS")},
                      {"url", S::str("Full URL, may contain {{variables}}")},
                      {"headers", S::obj("Header name \u2192 value")},
                      {"body", S::str("Raw body text")},
                      {"bodyKind", S::str("json | text | xml | formURLEncoded (body as k=v&k2=v2)")},
                      {"maxBodyChars", integer()}},
            {"method", "url"}),
        &S::sendAdhocTool));
    // Required are just the three members without a stated default or an "optional" meaning. The
    // collection may be a name that does not exist yet.
    t.push_back(tool("create_request", "Save a new request into a collection (created if missing). Returns its id.",
        S::schema({{"collection", S::str("Collection name or id")},
                      {"folder", S::str("Folder name inside the collection (optional, created if missing)")},
                      {"name", S::str("Request name")},
                      {"method", S::str("HTTP method (default GET)")},
                      {"url", S::str("URL, may contain {{variables}}")},
                      {"query", S::obj("Query parameters")},
                      {"headers", S::obj("Headers")},
                      {"body", S::str("Raw body")},
                      {"bodyKind", S::str("json | text | xml | formURLEncoded")},
                      {"bearerToken", S::str("Sets Bearer auth")},
                      {"notes", S::str("Free-form notes")}},
            {"collection", "name", "url"}),
        &S::createRequestTool, Effect::changesWorkspace));
    // Only the request itself is required, since a field left out means "keep as it is". The list
    // of body kinds has "none" in addition to those of create_request, which gives a way to ask
    // for the body's removal.
    t.push_back(tool("update_request",
        "Change fields of a saved request. Only provided fields change; `query`/`headers` replace the whole set.",
        S::schema({{"request", S::str(requestDescription)},
                      {"name", S::str("")},
                      {"method", S::str("")},
                      {"url", S::str("")},
                      {"query", S::obj("")},
                      {"headers", S::obj("")},
                      {"body", S::str("")},
                      {"bodyKind", S::str("json | text | xml | formURLEncoded | none")},
                      {"notes", S::str("")}},
            {"request"}),
        &S::updateRequestTool, Effect::changesWorkspace));
    t.push_back(tool("delete_request", "Delete a saved request.",
        S::schema({{"request", S::str(requestDescription)}}, {"request"}),
        &S::deleteRequestTool, Effect::changesWorkspace));
    t.push_back(tool("get_last_response",
        "The most recent recorded response for a request (from the app or from send_request).",
        S::schema({{"request", S::str(requestDescription)}, {"maxBodyChars", integer()}}, {"request"}),
        &S::getLastResponseTool));
    // The description names four words as a summary; the list in looksSecret() is longer, with
    // passwd, auth and credential among them.
    t.push_back(tool("list_environments",
        "Environments and their variables. Values whose names look secret (token, secret, password, key) are "
        "masked unless reveal=true.",
        S::schema({{"reveal", boolean("Show masked values")}}),
        &S::listEnvironmentsTool));
    // Required although it may be empty: the empty string is the request for no environment, which
    // a missing member would leave unclear.
    t.push_back(tool("set_active_environment", "Switch the active environment (also switches it in the app).",
        S::schema({{"environment", S::str("Environment name, or empty for none")}}, {"environment"}),
        &S::setActiveEnvironmentTool, Effect::changesWorkspace));
    // Both targets are optional: naming a collection redirects the change there, and naming
    // neither means the active environment.
    t.push_back(tool("set_variable",
        "Create or update a variable in an environment (default: the active one) or in a collection.",
        S::schema({{"key", S::str("Variable name")},
                      {"value", S::str("Value")},
                      {"environment", S::str("Environment name (default active)")},
                      {"collection", S::str("Collection name or id \u2014 sets a collection variable instead")}},
            {"key", "value"}),
        &S::setVariableTool, Effect::changesWorkspace));
    t.push_back(tool("update_collection",
        "Rename a collection or set its base URL (prefixed to relative request URLs, exposed as {{baseUrl}}) or "
        "notes.",
        S::schema({{"collection", S::str("Collection name or id")},
                      {"name", S::str("New name")},
                      {"baseUrl", S::str("e.g. https://api.example.com")},
                      {"notes", S::str("")}},
            {"collection"}),
        &S::updateCollectionTool, Effect::changesWorkspace));
    // Marked as a change because the parsed command is saved as a request; the collection may be
    // left out, unlike in create_request.
    t.push_back(tool("import_curl", "Parse a curl command and save it as a request.",
        S::schema({{"curl", S::str("The curl command line")},
                      {"collection", S::str("Collection name or id (default: first)")},
                      {"name", S::str("Optional request name")}},
            {"curl"}),
        &S::importCurlTool, Effect::changesWorkspace));
    t.push_back(tool("generate_code", "Code snippet for a saved request with variables resolved.",
        S::schema({{"request", S::str(requestDescription)},
                      {"language", S::str("cURL | Swift (URLSession) | JavaScript (fetch) | Python (requests) | "
                                          "Go (net/http) | HTTPie")}},
            {"request"}),
        &S::generateCodeTool));
    // The exported JSON is the tool's result text, so the entry keeps the read-only effect.
    t.push_back(tool("export_postman", "Export a collection as Postman Collection v2.1 JSON.",
        S::schema({{"collection", S::str("Collection name or id")}}, {"collection"}),
        &S::exportPostmanTool));
    // One of request or collection is meant to be given, but schema() can just list names that are
    // required in every case, so the choice is explained in the descriptions. The default effect
    // applies to each action, refresh and clear included, so callTool() runs them outside edit().
    t.push_back(tool("oauth_token",
        "OAuth 2 token for a request (its own or inherited auth) or a collection's default auth. action=status "
        "shows whether a token is cached and when it expires; refresh uses the refresh token or re-runs a "
        "non-interactive grant; new discards the cached token and runs the grant; clear forgets it. "
        "Authorization-code and device-code grants need a person: sign in once in the Dovremark app, after which "
        "refreshes work here. Tokens are masked unless reveal=true.",
        S::schema({{"request", S::str(requestDescription)},
                      {"collection", S::str("Collection name or id (instead of request)")},
                      {"action", S::str("status (default) | refresh | new | clear")},
                      {"reveal", boolean("Include the raw access token")}}),
        &S::oauthTool));
    return t;
}

} // namespace

// Built on the first call, and the language makes that initialisation run once even with several
// threads. The table is const and lives until the program ends, so references to it and pointers
// from findTool() stay valid.
const std::vector<MCPServer::Tool>& MCPServer::tools() {
    static const std::vector<Tool> table = buildTable();
    return table;
}

// A walk over the table with exact comparison: "Send_Request" finds nothing. The pointer leads
// into the static table, so callers do not own it.
const MCPServer::Tool* MCPServer::findTool(std::string_view name) {
    for (const auto& entry : tools()) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// Copies the three members a client may see and leaves out handler and effect, which have meaning
// just inside the server. Later calls return the same array, and dispatch() copies it into its
// result.
const JSON& MCPServer::toolDefinitions() {
    static const JSON definitions = [] {
        JSON list = JSON::array();
        for (const auto& entry : tools()) {
            list.push_back(JSON{{"name", entry.name}, {"description", entry.description}, {"inputSchema", entry.inputSchema}});
        }
        return list;
    }();
    return definitions;
}

} // namespace dovremark
