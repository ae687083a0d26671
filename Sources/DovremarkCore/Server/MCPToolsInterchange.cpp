// The interchange tools: import_curl, generate_code and export_postman.
#include "Server/MCPTools.h"

#include <exception>

#include "Engine/RequestBuilder.h"
#include "Interchange/CodeGen.h"
#include "Interchange/CurlParser.h"
#include "Interchange/PostmanFormat.h"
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

namespace {

// The first generator whose display name equals the text ignoring case, or begins with it.
std::optional<CodeGenerator> generatorNamed(std::string_view text) {
    // Lowercased once for the prefix test, so that "CUR" matches a name beginning with "cur" in
    // any letter case.
    auto lowered = text::lowercased(text);
    for (auto c : CodeGenerator::allCases) {
        CodeGenerator generator(c);
        // Both tests run on each generator before the next is tried, so the order of allCases
        // decides between several matches. An empty text is a prefix of every name and picks the
        // first generator.
        if (text::equalIgnoringCase(generator.rawValue(), text)) return generator;
        if (text::lowercased(generator.rawValue()).starts_with(lowered)) return generator;
    }
    return std::nullopt;
}

// The names are read from allCases, the same list generatorNamed searches, so the message stays in
// step when a generator is added.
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

// The request goes into the named collection, which is made if absent; without a name into the
// workspace's first collection; and into a new "Imported" one when the workspace has none.
std::string importCurl(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    auto command = args::string(arguments, "curl");
    if (!command) throw MCPError(rpc::invalidParams, "curl is required");
    // Parsing fails before anything changes.
    APIRequest request = CurlParser::parse(*command);
    // An empty name leaves the one the parser gave.
    if (auto name = args::string(arguments, "name"); name && !name->empty()) request.name = *name;

    APICollection collection;
    if (auto target = args::string(arguments, "collection")) {
        collection = findOrCreateCollection(store, *target);
    } else if (!store.workspace().collections.empty()) {
        collection = store.workspace().collections.front();
    } else {
        APICollection imported;
        imported.id = UUID::random();
        imported.name = "Imported";
        imported.auth = Auth::none();
        collection = store.addCollection(imported);
    }
    auto added = store.addRequest(request, collection.id, std::nullopt);
    // The store's copy is described when it returns one, otherwise the parsed request.
    return JSONText::pretty(describe(store, added ? *added : request));
}

std::string generateCode(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    APIRequest request = findRequest(store, args::member(arguments, "request"));
    auto generator = generatorNamed(args::string(arguments, "language").value_or("cURL"));
    // Checked before the token step, so that an unknown language never causes a token to be
    // fetched.
    if (!generator) throw MCPError(rpc::invalidParams, unknownLanguageMessage());

    auto collection = store.collectionContaining(request.id);
    // Points into the local optional above, which must stay alive and unchanged until the request
    // is resolved; null when no collection holds the request.
    const APICollection* collectionPtr = collection ? &*collection : nullptr;
    VariableResolver resolver = store.resolver(request);
    // Reuses or fetches the OAuth 2 token and writes the snippet with it. When that fails, the
    // snippet carries whatever token the cache holds (an expired one included), or none.
    std::optional<OAuth2Token> token;
    // An empty token alone can't tell a request that needs none from a failed fetch. This flag
    // does, and so decides which resolve call runs below.
    bool prepared = false;
    try {
        token = context.prepareBlocking(request, collectionPtr, resolver, OAuth2Service::Mode::reuse);
        prepared = true;
    } catch (const std::exception&) {
    }
    // After a successful step the snippet uses exactly the token returned, or none. After a failed
    // one resolve gets the store's token cache instead, so the caller still receives a snippet and
    // no error.
    auto resolved = prepared
        ? RequestBuilder::resolveWithToken(request, collectionPtr, resolver, token ? &*token : nullptr)
        : RequestBuilder::resolve(request, collectionPtr, resolver, store.oauthTokens().get());
    return generator->generate(resolved);
}

// The exporter's text is returned as it is, without the JSONText step the other answers go
// through.
std::string exportPostman(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    APICollection collection = findCollection(store, args::string(arguments, "collection").value_or(""));
    return PostmanFormat::exportCollection(collection);
}

} // namespace dovremark::MCPTools
