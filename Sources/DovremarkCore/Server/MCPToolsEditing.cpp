// The editing tools: create_request, update_request, delete_request, set_active_environment,
// set_variable and update_collection. Each runs every check that can fail first, changes the
// workspace only through the store's mutators (which record the undo steps); the tool table
// runs each as one saved change of the folder.
#include "Server/MCPServer.h"
#include "Platform/Text/Text.h"
#include "Store/WorkspaceStore.h"

namespace dovremark {

using JSON = MCPServer::JSON;

namespace {

std::optional<HTTPMethod> methodNamed(std::string_view text) {
    return fromRawValue<HTTPMethod>(text::uppercased(text));
}

} // namespace

std::string MCPServer::createRequestTool(const JSON& arguments) {
    APICollection collection = findOrCreateCollection(stringArg(arguments, "collection").value_or("Agent"));

    APIRequest request = APIRequest::make(stringArg(arguments, "name").value_or("New Request"));
    if (auto method = stringArg(arguments, "method")) request.method = methodNamed(*method).value_or(HTTPMethod::get);
    request.url = stringArg(arguments, "url").value_or("");
    request.query = kv(objectArg(arguments, "query"));
    request.headers = kv(objectArg(arguments, "headers"));
    if (auto body = stringArg(arguments, "body")) {
        auto kind = stringArg(arguments, "bodyKind");
        request.body = makeBody(*body, kind ? std::optional<std::string_view>(*kind) : std::nullopt);
    }
    if (auto token = stringArg(arguments, "bearerToken")) {
        request.auth = Auth::none();
        request.auth.kind = AuthKind::bearer;
        request.auth.token = *token;
    }
    request.notes = stringArg(arguments, "notes").value_or("");

    std::optional<UUID> folderID;
    if (auto folderName = stringArg(arguments, "folder"); folderName && !folderName->empty()) {
        folderID = folderIDNamed(*folderName, collection.items);
        if (!folderID) {
            Folder folder;
            folder.id = UUID::random();
            folder.name = *folderName;
            if (auto added = store_.addFolder(std::move(folder), collection.id, std::nullopt)) folderID = added->id;
        }
    }
    store_.addRequest(request, collection.id, folderID);
    return pretty(JSON{{"id", request.id.string()}, {"name", request.name}, {"collection", collection.name}});
}

std::string MCPServer::updateRequestTool(const JSON& arguments) {
    APIRequest request = findRequest(memberArg(arguments, "request"));
    if (auto name = stringArg(arguments, "name")) request.name = *name;
    if (auto method = stringArg(arguments, "method")) {
        if (auto m = methodNamed(*method)) request.method = *m;
    }
    if (auto url = stringArg(arguments, "url")) request.url = *url;
    if (const JSON* query = memberArg(arguments, "query")) request.query = kv(query);
    if (const JSON* headers = memberArg(arguments, "headers")) request.headers = kv(headers);
    if (auto notes = stringArg(arguments, "notes")) request.notes = *notes;
    auto kind = stringArg(arguments, "bodyKind");
    if (kind && *kind == "none") {
        request.body = RequestBody{};
    } else if (auto body = stringArg(arguments, "body")) {
        std::string kindText = kind ? *kind : std::string(rawValue(request.body.kind));
        request.body = makeBody(*body, kindText);
    }
    store_.update(request);
    return pretty(describe(request));
}

std::string MCPServer::deleteRequestTool(const JSON& arguments) {
    const JSON* value = memberArg(arguments, "request");
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) {
        throw MCPError(rpc::invalidParams, "request is required (id or name)");
    }
    // Only an id or a whole name (ignoring case) deletes: a partial match never does.
    const std::string& text = value->get_ref<const std::string&>();
    APIRequest request = findRequest(value);
    bool byID = UUID::parse(text) == request.id;
    if (!byID && !text::equalIgnoringCase(request.name, text)) {
        // The look-up found the request by a part of its name, which reading tools accept.
        throw MCPError(rpc::invalidParams,
            "No request is named " + text + "; deleting needs the exact name or the id. Use list_requests.");
    }
    store_.deleteItem(request.id);
    return "Deleted " + request.name + " (" + request.id.string() + ")";
}

std::string MCPServer::setActiveEnvironmentTool(const JSON& arguments) {
    std::string name = stringArg(arguments, "environment").value_or("");
    if (name.empty()) {
        store_.setActiveEnvironment(std::nullopt);
            return "Active environment cleared.";
    }
    auto environment = findEnvironment(name);
    if (!environment) throw MCPError(rpc::invalidParams, "No environment named " + name);
    store_.setActiveEnvironment(environment->id);
    return "Active environment: " + environment->name;
}

std::string MCPServer::setVariableTool(const JSON& arguments) {
    auto key = stringArg(arguments, "key");
    auto value = stringArg(arguments, "value");
    if (!key || !value) throw MCPError(rpc::invalidParams, "key and value are required");

    if (auto collectionName = stringArg(arguments, "collection")) {
        APICollection collection = findCollection(*collectionName);
        upsert(collection.variables, *key, *value);
        store_.update(collection);
            return "Set " + *key + " on collection " + collection.name;
    }

    std::optional<APIEnvironment> environment;
    if (auto environmentName = stringArg(arguments, "environment"); environmentName && !environmentName->empty()) {
        environment = findEnvironment(*environmentName);
        if (!environment) throw MCPError(rpc::invalidParams, "No environment named " + *environmentName);
    } else {
        environment = store_.activeEnvironment();
        if (!environment) {
            // An active id that names no environment counts as none: clear it first, so that
            // the new environment becomes the active one and only one "Default" is made.
            if (store_.workspace().activeEnvironmentID) store_.setActiveEnvironment(std::nullopt);
            APIEnvironment created;
            created.id = UUID::random();
            created.name = "Default";
            environment = store_.addEnvironment(std::move(created));
        }
    }
    upsert(environment->variables, *key, *value);
    store_.update(*environment);
    return "Set " + *key + " in environment " + environment->name;
}

std::string MCPServer::updateCollectionTool(const JSON& arguments) {
    APICollection collection = findCollection(stringArg(arguments, "collection").value_or(""));
    if (auto name = stringArg(arguments, "name"); name && !name->empty()) collection.name = *name;
    if (auto baseURL = stringArg(arguments, "baseUrl")) collection.baseURL = *baseURL;
    if (auto notes = stringArg(arguments, "notes")) collection.notes = *notes;
    store_.update(collection);
    return pretty(JSON{{"id", collection.id.string()}, {"name", collection.name}, {"baseUrl", collection.baseURL}});
}

} // namespace dovremark
