// The importers' speed, with peers measured in the same run:
// - OpenAPIImport::importDocument of a generated OpenAPI 3.0 document with 5,000 operations
//   (1,000 paths of five methods, 25 tags, path, query and header parameters, JSON bodies from
//   referenced schemas, form bodies, security schemes), beside openapi-to-postmanv2 converting
//   the same document (peers/openapi-peer.mjs), and the ratio;
// - PostmanFormat::importFile of the exported collection of 10,000 requests, beside the store's
//   read (decodeWorkspaceDocument) of a workspace holding that same collection, and the ratio.
//
// Usage: ImportBenchmark [runs] [peer runs] [path of openapi-peer.mjs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Interchange/OpenAPIImport.h"
#include "Interchange/PostmanFormat.h"
#include "Support/LargeWorkspace.h"
#include "Support/Measure.h"

using namespace dovremark;
using Clock = std::chrono::steady_clock;

namespace {

using dovremark::bench::median;
using dovremark::bench::numbersAfter;
using dovremark::bench::run;

std::size_t countRequests(const CollectionItems& items) {
    std::size_t n = 0;
    for (const auto& item : items) n += item.folder() ? countRequests(item.folder()->items) : 1;
    return n;
}

using dovremark::bench::milliseconds;

double spread(std::vector<double> v) {
    if (v.empty()) return 0;
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *hi - *lo;
}

// A document in the shape of a large real API: every path has a path parameter and five
// operations; bodies refer to a handful of component schemas that nest and refer to each other.
std::string openAPIDocument(int paths) {
    std::string d = R"({"openapi": "3.0.3", "info": {"title": "Generated", "description": "A generated API", "version": "1"},
  "servers": [{"url": "https://{env}.example.com/v1", "variables": {"env": {"default": "api"}}}],
  "components": {
    "securitySchemes": {"oauth": {"type": "oauth2", "flows": {"clientCredentials": {"tokenUrl": "https://auth.example.com/token",
      "scopes": {"read": "r", "write": "w"}}}}, "key": {"type": "apiKey", "in": "header", "name": "X-Key"}},
    "schemas": {
      "Address": {"type": "object", "properties": {"street": {"type": "string"}, "city": {"type": "string"}, "zip": {"type": "string", "example": "0150"}}},
      "Tag": {"type": "object", "properties": {"id": {"type": "integer"}, "name": {"type": "string"}}},
      "Owner": {"type": "object", "properties": {"id": {"type": "string", "format": "uuid"}, "email": {"type": "string", "format": "email"},
        "address": {"$ref": "#/components/schemas/Address"}, "pets": {"type": "array", "items": {"$ref": "#/components/schemas/Item"}}}},
      "Item": {"allOf": [{"type": "object", "properties": {"id": {"type": "integer", "format": "int64"}, "created": {"type": "string", "format": "date-time"}}},
        {"type": "object", "properties": {"name": {"type": "string"}, "status": {"type": "string", "enum": ["available", "sold"]},
          "tags": {"type": "array", "items": {"$ref": "#/components/schemas/Tag"}}, "owner": {"$ref": "#/components/schemas/Owner"},
          "price": {"type": "number"}, "active": {"type": "boolean"}}}]}
    }
  },
  "paths": {)";
    for (int p = 0; p < paths; ++p) {
        std::string n = std::to_string(p);
        std::string tag = "\"tag" + std::to_string(p % 25) + "\"";
        std::string params = R"([{"name": "id", "in": "path", "required": true, "schema": {"type": "integer"}}])";
        std::string query = R"([{"name": "page", "in": "query", "schema": {"type": "integer", "default": 1}},
            {"name": "limit", "in": "query", "example": 50, "required": true}, {"name": "X-Trace", "in": "header", "schema": {"type": "string"}}])";
        std::string json = R"({"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Item"}}}})";
        std::string form = R"({"content": {"multipart/form-data": {"schema": {"type": "object", "properties": {
            "file": {"type": "string", "format": "binary"}, "note": {"type": "string"}, "count": {"type": "integer"}}}}}})";
        if (p) d += ",";
        d += "\n    \"/resources" + n + "/{id}\": {\"parameters\": " + params + ",";
        d += "\"get\": {\"tags\": [" + tag + "], \"summary\": \"Get resource " + n + "\", \"operationId\": \"get" + n +
             "\", \"description\": \"Returns one resource.\", \"parameters\": " + query + ", \"responses\": {\"200\": {\"description\": \"ok\"}}},";
        d += "\"post\": {\"tags\": [" + tag + "], \"summary\": \"Create resource " + n + "\", \"requestBody\": " + json + ", \"responses\": {}},";
        d += "\"put\": {\"tags\": [" + tag + "], \"operationId\": \"put" + n + "\", \"requestBody\": " + json + ", \"responses\": {}},";
        d += "\"patch\": {\"tags\": [" + tag + "], \"summary\": \"Upload for " + n + "\", \"requestBody\": " + form + ", \"responses\": {}},";
        d += "\"delete\": {\"tags\": [" + tag + "], \"responses\": {\"204\": {\"description\": \"gone\"}}}}";
    }
    d += "\n  }\n}\n";
    return d;
}

template <class F>
std::vector<double> timeRuns(int runs, F&& f) {
    f();  // warm-up
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        f();
        out.push_back(milliseconds(Clock::now() - start));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    int peerRuns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string peerScript =
        argc > 3 ? argv[3] : (std::filesystem::path(__FILE__).parent_path() / "peers" / "openapi-peer.mjs").string();

    // OpenAPI import.
    const std::string document = openAPIDocument(1000);
    std::size_t requests = 0;
    auto importMs = timeRuns(runs, [&] { requests = countRequests(OpenAPIImport::importDocument(document).items); });
    std::printf("OpenAPI import of %zu operations (%.1f MB): median %8.2f ms (spread %.2f ms, %d runs)\n", requests,
        document.size() / 1e6, median(importMs), spread(importMs), runs);
    auto file = std::filesystem::temp_directory_path() / "dovremark-import-bench-openapi.json";
    std::ofstream(file) << document;
    auto peer = run("node '" + peerScript + "' '" + file.string() + "' " + std::to_string(peerRuns) + " 2>/dev/null");
    std::filesystem::remove(file);
    auto convert = numbersAfter(peer, "convertMs");
    if (!convert.empty()) {
        std::printf("peer, openapi-to-postmanv2 of the same:   median %8.2f ms (spread %.2f ms, %zu runs); ours is %.1fx as fast\n",
            median(convert), spread(convert), convert.size(), median(convert) / median(importMs));
    } else {
        std::printf("peer: node, openapi-to-postmanv2 (scripts/setup) or %s not available\n", peerScript.c_str());
    }

    // Postman import of the exported collection, beside the store's read of the same workspace.
    Workspace workspace = bench::largeWorkspace(1, 20, 500);
    workspace.environments = {};
    workspace.activeEnvironmentID.reset();
    const std::string exported = PostmanFormat::exportCollection(workspace.collections[0]);
    const std::string stored = encodeWorkspaceDocument(workspace);
    std::size_t imported = 0, read = 0;
    auto postmanMs = timeRuns(runs, [&] {
        imported = countRequests(std::get<APICollection>(PostmanFormat::importFile(exported)).items);
    });
    auto storeMs = timeRuns(runs, [&] { read = countRequests(decodeWorkspaceDocument(stored).collections[0].items); });
    std::printf("Postman import of %zu requests (%.1f MB):    median %8.2f ms (spread %.2f ms)\n", imported, exported.size() / 1e6,
        median(postmanMs), spread(postmanMs));
    std::printf("store's read of the same workspace, %zu requests (%.1f MB): median %8.2f ms (spread %.2f ms); import is %.2fx of it\n",
        read, stored.size() / 1e6, median(storeMs), spread(storeMs), median(postmanMs) / median(storeMs));
    return 0;
}
