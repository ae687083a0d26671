// The interchange tools: import_curl, generate_code and export_postman.
// They are listed by the tool table; until their converters are in place each call answers
// with a tool error saying so.
#include "DovremarkCore/MCPServer.h"

namespace dovremark {

namespace {
[[noreturn]] void notAvailable(const char* tool) {
    throw MCPServer::MCPError(-32602, std::string(tool) + " is not available yet.");
}
} // namespace

std::string MCPServer::importCurlTool(const JSON&) { notAvailable("import_curl"); }

std::string MCPServer::generateCodeTool(const JSON&) { notAvailable("generate_code"); }

std::string MCPServer::exportPostmanTool(const JSON&) { notAvailable("export_postman"); }

} // namespace dovremark
