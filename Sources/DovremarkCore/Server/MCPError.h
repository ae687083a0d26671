#pragma once
// The JSON-RPC error codes the server answers with, and the error a tool or the envelope throws
// to answer with one of them.
#include <string>

#include "Platform/Utility/Error.h"

namespace dovremark {

namespace rpc {
inline constexpr int parseError = -32700;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;
// A failure of the server's own (an error thrown below the envelope).
inline constexpr int serverError = -32000;
} // namespace rpc

// A JSON-RPC error: code and message; the message is also the user-facing description. The
// tools throw it with rpc::invalidParams for bad arguments and failed look-ups.
class MCPError : public Error {
public:
    MCPError(int code, std::string message) : Error(std::move(message)), code_(code) {}
    int code() const { return code_; }
    const std::string& message() const { return description(); }

private:
    int code_;
};

} // namespace dovremark
