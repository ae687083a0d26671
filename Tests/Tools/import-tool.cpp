// Test-only bridge for the end-to-end import checks: imports each file named on the command
// line and prints one JSON array, an element per file in order: {"collection": ...} or
// {"environment": ...} in the store's JSON form, or {"error": description, "kind": ...}.
//
// Usage: import-tool openapi|postman FILE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "Interchange/OpenAPIImport.h"
#include "Interchange/PostmanFormat.h"
#include "Platform/JSON/StoreJSON.h"

using namespace dovremark;

namespace {

void error(StoreJSON::Writer& w, const std::string& description, std::string_view kind) {
    w.key("error");
    w.string(description);
    w.key("kind");
    w.string(kind);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: import-tool openapi|postman FILE...\n", stderr);
        return 2;
    }
    const std::string_view format = argv[1];
    StoreJSON::Writer w;
    w.beginArray();
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        w.beginObject();
        try {
            if (format == "openapi") {
                APICollection c = OpenAPIImport::importDocument(bytes);
                w.key("collection");
                encode(w, c);
            } else {
                auto imported = PostmanFormat::importFile(bytes);
                if (auto* c = std::get_if<APICollection>(&imported)) {
                    w.key("collection");
                    encode(w, *c);
                } else {
                    w.key("environment");
                    encode(w, std::get<APIEnvironment>(imported));
                }
            }
        } catch (const LooseJSON::ParseError& e) {
            error(w, e.description(), "json");
        } catch (const OpenAPIImport::ImportError& e) {
            error(w, e.description(), e.kind() == OpenAPIImport::ImportError::Kind::notOpenAPI ? "notOpenAPI" : "tooLarge");
        } catch (const PostmanFormat::ImportError& e) {
            error(w, e.description(), "notACollection");
        }
        w.endObject();
    }
    w.endArray();
    std::string out = w.take();
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
