/*
 * Gives each test a store over its own folder and a server built on that store, so a test can call
 * tools through JSON-RPC and check the store directly; openStore can be called again mid-test to
 * start both afresh.
 */
#pragma once
// A server over a fresh temporary workspace folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "Server/MCPServer.h"
#include "Support/ModelBuilders.h"
#include "Support/TemporaryFolder.h"
#include "Store/WorkspaceStore.h"

namespace dovremark::test {

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = makeTemporaryFolder("dovremark-mcp");
        // An empty document, so that the sample workspace is not installed.
        openStore(R"({"collections":[],"environments":[],"version":1})");
    }
    void TearDown() override {
        // The server was built on *store_, so it goes first, and the folder goes once neither
        // object remains.
        server_.reset();
        store_.reset();
        removeFolder(folder_);
    }
    // An empty string writes nothing, so the new store opens over whatever the folder already
    // holds. If the file cannot be opened, the assertion returns with both pointers null.
    void openStore(const std::string& document) {
        server_.reset();
        store_.reset();
        if (!document.empty()) {
            std::FILE* f = std::fopen((folder_ + "/workspace.json").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(document.data(), 1, document.size(), f);
            std::fclose(f);
        }
        store_ = std::make_unique<WorkspaceStore>(folder_);
        server_ = std::make_unique<MCPServer>(*store_);
    }

    MCPServer& server() { return *server_; }
    WorkspaceStore& store() { return *store_; }

    // Calls a tool through the JSON-RPC envelope; the result text and its error flag.
    std::pair<std::string, bool> callTool(const std::string& name, const MCPServer::JSON& arguments) {
        MCPServer::JSON message{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
            {"params", {{"name", name}, {"arguments", arguments}}}};
        auto reply = server_->handle(message.dump());
        if (!reply) return {"<no reply>", true};
        auto r = MCPServer::JSON::parse(*reply);
        // A JSON-RPC error reply has no result, so its whole text comes back, flagged true like a
        // tool's own failure.
        if (!r.contains("result")) return {r.dump(), true};
        return {r["result"]["content"][0]["text"].get<std::string>(), r["result"]["isError"].get<bool>()};
    }

    std::string folder_;
    std::unique_ptr<WorkspaceStore> store_;
    std::unique_ptr<MCPServer> server_;
};

} // namespace dovremark::test
