// dovremark-mcp: the command line, then the library's message loop. One JSON-RPC message per
// line on standard input, at most one reply per line on standard output, strictly one at a time,
// until standard input ends. Nothing is ever written to standard error.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Server/MCPServer.h"
#include "Server/MessageLoop.h"
#include "Store/WorkspaceStore.h"

namespace {

using dovremark::MCPServer;
using dovremark::WorkspaceStore;

void writeLine(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

std::string versionLine() {
    return "dovremark-mcp " + std::string(MCPServer::serverVersion) + " (MCP " +
        std::string(MCPServer::protocolVersion) + ")";
}

std::string helpText() {
#if defined(__APPLE__)
    constexpr std::string_view defaultFolder = "~/Library/Application Support/Dovremark";
#else
    constexpr std::string_view defaultFolder = "$XDG_DATA_HOME/Dovremark or ~/.local/share/Dovremark";
#endif
    return "dovremark-mcp \u2014 Model Context Protocol server for Dovremark (stdio).\n"
           "  --workspace <folder>   use a different workspace folder (default: " +
        std::string(defaultFolder) +
        ")\n"
        "  --tools                print the tool list and exit\n"
        "Register:  claude mcp add dovremark -- ";
}

void printToolList() {
    for (const auto& tool : dovremark::MCPToolTable::tools()) writeLine(tool.name + "  \u2014  " + tool.description);
}

} // namespace

int main(int argc, char** argv) {
    // A reader that goes away makes writes fail (and the loop runs on to the end of input)
    // instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit (ulimit -f) fails with EFBIG, and the save says so,
    // instead of the signal ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOLBF, sizeof outputBuffer);

    std::vector<std::string> arguments(argv, argv + argc);
    auto has = [&](std::string_view option) {
        for (const auto& a : arguments) {
            if (a == option) return true;
        }
        return false;
    };

    try {
        std::string folder = WorkspaceStore::defaultFolder();
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (arguments[i] == "--workspace") {
                if (i + 1 < arguments.size()) folder = arguments[i + 1];
                break;
            }
        }
        if (has("--version")) {
            writeLine(versionLine());
            std::fflush(stdout);
            return 0;
        }
        if (has("--help")) {
            writeLine(helpText() + (arguments.empty() ? std::string("dovremark-mcp") : arguments[0]));
            std::fflush(stdout);
            return 0;
        }

        auto store = std::make_unique<WorkspaceStore>(folder);
        // A sample workspace installed into an empty folder is written before the first message.
        store->flushPendingSave();
        auto server = std::make_unique<MCPServer>(*store);
        if (has("--tools")) {
            printToolList();
            std::fflush(stdout);
            return 0;
        }
        dovremark::runMessageLoop(STDIN_FILENO, *server, writeLine);
        // Everything the store has queued is written; what is left is memory, which the end of
        // the process returns at once (freeing a large workspace piece by piece takes longer
        // than the whole start of the server).
        store->waitForBackgroundWork();
        std::fflush(stdout);
        std::_Exit(0);
    } catch (...) {
        // Start-up reports no failure; whatever escapes ends the process quietly.
    }
    std::fflush(stdout);
    return 0;
}
