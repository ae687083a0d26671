// The editing tools: create_request, update_request, delete_request, set_active_environment,
// set_variable and update_collection. Each runs every check that can fail first, changes the
// workspace only through the store's mutators (which record the undo steps); the tool table
// runs each as one saved change of the folder.
#include "Server/MCPTools.h"

#include "Platform/Text/Text.h"
#include "Server/JSONText.h"
#include "Server/MCPError.h"
#include "Server/ToolArguments.h"
#include "Server/ToolContext.h"
#include "Server/ToolConversions.h"
#include "Server/ToolLookups.h"
#include "Store/WorkspaceStore.h"

namespace dovremark::MCPTools {

namespace args = ToolArguments;
using namespace ToolConversions;
using namespace ToolLookups;

using JSON = nlohmann::json;

namespace {

// Uppercasing lets "post" match as POST. A text that names no method gives nullopt, and the
// callers differ in what they do with it: createRequest falls back to GET, updateRequest keeps the
// method the request had.
std::optional<HTTPMethod> methodNamed(std::string_view text) {
    return fromRawValue<HTTPMethod>(text::uppercased(text));
}

} // namespace

// The request is built whole in memory and handed to the store in one addRequest call at the end.
// Its collection is found by name or made, "Agent" when the caller names none. The answer carries
// the new id, by which later calls can address the request.
std::string createRequest(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    APICollection collection = findOrCreateCollection(store, args::string(arguments, "collection").value_or("Agent"));

    APIRequest request = APIRequest::make(args::string(arguments, "name").value_or("New Request"));
    // A text such as "fetch" becomes GET instead of failing the call.
    if (auto method = args::string(arguments, "method")) request.method = methodNamed(*method).value_or(HTTPMethod::get);
    request.url = args::string(arguments, "url").value_or("");
    request.query = kv(args::object(arguments, "query"));
    request.headers = kv(args::object(arguments, "headers"));
    if (auto body = args::string(arguments, "body")) {
        // The view passed to makeBody points into this string, so it has to live until that call
        // returns; nullopt tells makeBody that no kind was given.
        auto kind = args::string(arguments, "bodyKind");
        request.body = makeBody(*body, kind ? std::optional<std::string_view>(*kind) : std::nullopt);
    }
    if (auto token = args::string(arguments, "bearerToken")) {
        // Starting from none() drops whatever auth make() set, so that only the kind and the token
        // are filled in.
        request.auth = Auth::none();
        request.auth.kind = AuthKind::bearer;
        request.auth.token = *token;
    }
    request.notes = args::string(arguments, "notes").value_or("");

    std::optional<UUID> folderID;
    // An empty folder name counts as none given, and the request is then added without a folder.
    if (auto folderName = args::string(arguments, "folder"); folderName && !folderName->empty()) {
        folderID = folderIDNamed(*folderName, collection.items);
        if (!folderID) {
            Folder folder;
            folder.id = UUID::random();
            folder.name = *folderName;
            // The folder's id is taken from what the store returns. When the store adds no folder,
            // folderID stays empty and the request is still added to the collection.
            if (auto added = store.addFolder(std::move(folder), collection.id, std::nullopt)) folderID = added->id;
        }
    }
    store.addRequest(request, collection.id, folderID);
    return JSONText::pretty(JSON{{"id", request.id.string()}, {"name", request.name}, {"collection", collection.name}});
}

// A partial update: findRequest gives a copy, the members present in the arguments overwrite its
// fields, and store.update writes the copy back. Given only "url", the name, method, headers, body
// and notes stay as they were.
std::string updateRequest(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    APIRequest request = findRequest(store, args::member(arguments, "request"));
    if (auto name = args::string(arguments, "name")) request.name = *name;
    if (auto method = args::string(arguments, "method")) {
        if (auto m = methodNamed(*method)) request.method = *m;
    }
    if (auto url = args::string(arguments, "url")) request.url = *url;
    // A given query replaces the whole list and is not merged into it: rows a and b updated with
    // {"a":"1"} leave only a. The headers work the same way.
    if (const JSON* query = args::member(arguments, "query")) request.query = kv(query);
    if (const JSON* headers = args::member(arguments, "headers")) request.headers = kv(headers);
    if (auto notes = args::string(arguments, "notes")) request.notes = *notes;
    // The kind "none" wins over a body text sent along with it. Any other kind counts only
    // together with "body"; alone it leaves the stored body untouched.
    auto kind = args::string(arguments, "bodyKind");
    if (kind && *kind == "none") {
        request.body = RequestBody{};
    } else if (auto body = args::string(arguments, "body")) {
        // Without a kind the new text keeps the kind the body already has.
        std::string kindText = kind ? *kind : std::string(rawValue(request.body.kind));
        request.body = makeBody(*body, kindText);
    }
    store.update(request);
    return JSONText::pretty(describe(store, request));
}

std::string deleteRequest(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    // Null when the member is missing. It is dereferenced below without a test, which relies on
    // findRequest running first and throwing for such a value.
    const JSON* value = args::member(arguments, "request");
    APIRequest request = findRequest(store, value);  // refuses anything but a non-empty text
    // Only an id or a whole name (ignoring case) deletes: a partial match never does.
    const std::string& text = value->get_ref<const std::string&>();
    bool byID = UUID::parse(text) == request.id;
    // For a request named "Get user", the text "get USER" deletes it, while "user" may find it but
    // is refused here.
    if (!byID && !text::equalIgnoringCase(request.name, text)) {
        // The look-up found the request by a part of its name, which reading tools accept.
        throw MCPError(rpc::invalidParams,
            "No request is named " + text + "; deleting needs the exact name or the id. Use list_requests.");
    }
    store.deleteItem(request.id);
    // The name and id come from the local copy, which outlives the deletion.
    return "Deleted " + request.name + " (" + request.id.string() + ")";
}

// A missing "environment" has the same effect as an empty one: both clear the active environment.
std::string setActiveEnvironment(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    std::string name = args::string(arguments, "environment").value_or("");
    if (name.empty()) {
        store.setActiveEnvironment(std::nullopt);
            return "Active environment cleared.";
    }
    auto environment = findEnvironment(store, name);
    // Thrown before the store is touched, so a mistyped name leaves the current environment
    // active.
    if (!environment) throw MCPError(rpc::invalidParams, "No environment named " + name);
    store.setActiveEnvironment(environment->id);
    return "Active environment: " + environment->name;
}

// The target is chosen in a fixed order: a given collection, then a named environment, then the
// active one, and last a new "Default". With both "collection" and "environment" given, the
// environment is ignored.
std::string setVariable(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    auto key = args::string(arguments, "key");
    auto value = args::string(arguments, "value");
    // Only presence is tested, so an empty value is accepted and can blank a variable.
    if (!key || !value) throw MCPError(rpc::invalidParams, "key and value are required");

    if (auto collectionName = args::string(arguments, "collection")) {
        APICollection collection = findCollection(store, *collectionName);
        // upsert changes the local copy only; without the update that follows, the new value would
        // be lost.
        upsert(collection.variables, *key, *value);
        store.update(collection);
            return "Set " + *key + " on collection " + collection.name;
    }

    std::optional<APIEnvironment> environment;
    if (auto environmentName = args::string(arguments, "environment"); environmentName && !environmentName->empty()) {
        environment = findEnvironment(store, *environmentName);
        if (!environment) throw MCPError(rpc::invalidParams, "No environment named " + *environmentName);
    } else {
        environment = store.activeEnvironment();
        if (!environment) {
            // An active id that names no environment counts as none: clear it first, so that
            // the new environment becomes the active one and only one "Default" is made.
            if (store.workspace().activeEnvironmentID) store.setActiveEnvironment(std::nullopt);
            APIEnvironment created;
            created.id = UUID::random();
            created.name = "Default";
            // created has been moved from, so the work goes on with the environment the store
            // returns.
            environment = store.addEnvironment(std::move(created));
        }
    }
    upsert(environment->variables, *key, *value);
    store.update(*environment);
    return "Set " + *key + " in environment " + environment->name;
}

// Empty texts are treated differently by field: an empty name is ignored, so a collection can't
// lose its name here, while an empty baseUrl or notes is written and clears the field.
std::string updateCollection(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    APICollection collection = findCollection(store, args::string(arguments, "collection").value_or(""));
    if (auto name = args::string(arguments, "name"); name && !name->empty()) collection.name = *name;
    if (auto baseURL = args::string(arguments, "baseUrl")) collection.baseURL = *baseURL;
    if (auto notes = args::string(arguments, "notes")) collection.notes = *notes;
    store.update(collection);
    return JSONText::pretty(JSON{{"id", collection.id.string()}, {"name", collection.name}, {"baseUrl", collection.baseURL}});
}

} // namespace dovremark::MCPTools
