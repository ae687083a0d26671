// The message loop's input side: any bytes, cut into lines and handed to the server one at a
// time, give at most one reply line each, never a crash. Tools that reach the network are left
// out (a fuzzer must not send requests); everything else runs on a temporary workspace folder.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "Server/MCPServer.h"
#include "Server/MessageLoop.h"
#include "Store/WorkspaceStore.h"

namespace {

struct Session {
    std::string folder;
    std::unique_ptr<dovremark::WorkspaceStore> store;
    std::unique_ptr<dovremark::MCPServer> server;
    Session() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dovremark-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        store = std::make_unique<dovremark::WorkspaceStore>(folder);
        server = std::make_unique<dovremark::MCPServer>(*store);
    }
};

bool reachesTheNetwork(std::string_view bytes) {
    for (std::string_view word : {"send", "oauth", "generate_code", "\\u"})
        if (bytes.find(word) != std::string_view::npos) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Session session;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (reachesTheNetwork(bytes)) return 0;
    dovremark::LineFramer framer;
    auto onLine = [&](std::string_view line) {
        auto reply = session.server->handleLine(line);
        if (reply && reply->find('\n') != std::string::npos) std::abort();  // one line per reply
    };
    framer.append(bytes, onLine);
    framer.finish(onLine);
    return 0;
}
