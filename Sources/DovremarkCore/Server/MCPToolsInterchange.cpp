// The interchange tools: import_curl, generate_code and export_postman.
#include <exception>

#include "Interchange/CodeGen.h"
#include "Interchange/CurlParser.h"
#include "Server/MCPServer.h"
#include "Platform/Text/Text.h"
#include "Interchange/PostmanFormat.h"
#include "Engine/RequestBuilder.h"
#include "Store/WorkspaceStore.h"

namespace dovremark {

namespace {

// The first generator whose display name equals the text ignoring case, or begins with it.
std::optional<CodeGenerator> generatorNamed(std::string_view text) {
    auto lowered = text::lowercased(text);
    for (auto c : CodeGenerator::allCases) {
        CodeGenerator generator(c);
        if (text::equalIgnoringCase(generator.rawValue(), text)) return generator;
        if (text::lowercased(generator.rawValue()).starts_with(lowered)) return generator;
    }
    return std::nullopt;
}

std::string unknownLanguageMessage() {
    std::string message = "Unknown language. One of: ";
    bool first = true;
    for (auto c : CodeGenerator::allCases) {
        if (!first) message += ", ";
        message += CodeGenerator(c).rawValue();
        first = false;
    }
    return message;
}

} // namespace

std::string MCPServer::importCurlTool(const JSON& arguments) {
    auto command = stringArg(arguments, "curl");
    if (!command) throw MCPError(rpc::invalidParams, "curl is required");
    // Parsing fails before anything changes.
    APIRequest request = CurlParser::parse(*command);
    if (auto name = stringArg(arguments, "name"); name && !name->empty()) request.name = *name;

    APICollection collection;
    if (auto target = stringArg(arguments, "collection")) {
        collection = findOrCreateCollection(*target);
    } else if (!store_.workspace().collections.empty()) {
        collection = store_.workspace().collections.front();
    } else {
        APICollection imported;
        imported.id = UUID::random();
        imported.name = "Imported";
        imported.auth = Auth::none();
        collection = store_.addCollection(imported);
    }
    auto added = store_.addRequest(request, collection.id, std::nullopt);
    return pretty(describe(added ? *added : request));
}

std::string MCPServer::generateCodeTool(const JSON& arguments) {
    APIRequest request = findRequest(memberArg(arguments, "request"));
    auto generator = generatorNamed(stringArg(arguments, "language").value_or("cURL"));
    if (!generator) throw MCPError(rpc::invalidParams, unknownLanguageMessage());

    auto collection = store_.collectionContaining(request.id);
    const APICollection* collectionPtr = collection ? &*collection : nullptr;
    VariableResolver resolver = store_.resolver(request);
    // Fetches or reuses an OAuth 2 token into the cache; the snippet is written without one
    // when that is not possible.
    try {
        prepareBlocking(request, collectionPtr, resolver, OAuth2Service::Mode::reuse);
    } catch (const std::exception&) {
    }
    auto resolved = RequestBuilder::resolve(request, collectionPtr, resolver, store_.oauthTokens().get());
    return generator->generate(resolved);
}

std::string MCPServer::exportPostmanTool(const JSON& arguments) {
    APICollection collection = findCollection(stringArg(arguments, "collection").value_or(""));
    return PostmanFormat::exportCollection(collection);
}

} // namespace dovremark
