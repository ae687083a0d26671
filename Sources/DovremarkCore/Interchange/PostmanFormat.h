#pragma once
// Postman Collection Format v2.1: export of one collection.
#include <string>

#include <nlohmann/json.hpp>

#include "Model/Models.h"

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

} // namespace dovremark::PostmanFormat
