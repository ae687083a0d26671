#pragma once
// OpenAPI 3.x and Swagger 2.0 import: a JSON document becomes one new collection with one
// saved request per operation, grouped into folders by tag, the base URL taken from the
// document's first server (or host), the default authorisation from its security schemes, and
// bodies filled from examples or generated samples (Interchange/SchemaSampler.h). A pure
// converter: no file or network access, no state. YAML is not read.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Interchange/SchemaSampler.h"
#include "Model/Models.h"
#include "Platform/Utility/Error.h"
#include "Platform/JSON/LooseJSON.h"

namespace dovremark::OpenAPIImport {

// The longest base URL an import gives, once the server variables are filled in (a variable's
// default may name other variables, so the URL can double with each one).
inline constexpr std::size_t maxBaseURL = std::size_t{64} << 10;  // 64 KiB
// The most text the request bodies of one import hold together (each generated body stops at
// maxSampleText; a document's own examples are taken whole).
inline constexpr std::size_t maxBodiesText = std::size_t{64} << 20;  // 64 MiB

// The size bounds of one import. The defaults are the figures above, which every import of the
// server uses; a smaller value makes the same checks trip on smaller documents (the fuzz target
// imports with small ones, so that documents built to reach the bounds reach them quickly).
struct Limits {
    // The longest base URL (maxBaseURL).
    std::size_t baseURL = maxBaseURL;
    // The text at which one generated body stops growing (maxSampleText).
    std::size_t sampleText = maxSampleText;
    // The most text the request bodies may hold together (maxBodiesText).
    std::size_t bodiesText = maxBodiesText;
};

class ImportError : public Error {
public:
    enum class Kind { notOpenAPI, baseURLTooLong, bodiesTooLarge };
    static ImportError notOpenAPI();
    // The base URL would pass `limit` (Limits::baseURL) bytes.
    static ImportError baseURLTooLong(std::size_t limit = maxBaseURL);
    // The request bodies would together pass `limit` (Limits::bodiesText) bytes.
    static ImportError bodiesTooLarge(std::size_t limit = maxBodiesText);
    Kind kind() const { return kind_; }
    friend bool operator==(const ImportError& a, const ImportError& b) { return a.kind_ == b.kind_; }

private:
    ImportError(Kind kind, std::string description) : Error(std::move(description)), kind_(kind) {}
    Kind kind_;
};

// The collection of the document in `bytes`. Throws LooseJSON::ParseError for bytes that are
// not JSON (a lone scalar at the top included) and ImportError::notOpenAPI for JSON that is not
// an object with an "openapi" or "swagger" member and an object "paths" (an OpenAPI document
// without "paths" that has "webhooks" or "components", as 3.1 allows, gives no requests).
// Everything past that check is lenient (entries that cannot be read are skipped) and fails
// only on the two size bounds: ImportError::baseURLTooLong and ImportError::bodiesTooLarge,
// raised before the text that would pass them is built. Every collection, folder, request and
// row gets a new id; no credential is taken from the document.
APICollection importDocument(std::string_view bytes);
// The same within the bounds of `limits`.
APICollection importDocument(std::string_view bytes, const Limits& limits);

// The collection's authorisation from the security schemes (components' "securitySchemes",
// else the root's "securityDefinitions"): the first scheme by name that maps, with variable
// placeholders ("{{token}}", "{{apiKey}}", ...) in place of credentials; nothing when none maps.
std::optional<Auth> securityAuth(const LooseJSON::Value& root, const std::optional<LooseJSON::Value>& components);

// The OAuth 2 settings of one "oauth2" scheme (OpenAPI 3 flows or a Swagger 2.0 flow), or
// nothing when it names no flow that maps.
std::optional<OAuth2Config> oauth2(const LooseJSON::Value& scheme);

} // namespace dovremark::OpenAPIImport
