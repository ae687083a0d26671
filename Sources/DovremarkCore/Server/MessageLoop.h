#pragma once
// The server's input side: bytes from standard input cut into lines, each line handed to the
// server (MCPServer::handleLine) and its reply written as one line, strictly one at a time.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace dovremark {

class MCPServer;

// Cuts a byte stream into lines at each line feed; a carriage return before the line feed is
// part of the line end. Bytes that arrive in many pieces are searched for a line feed once.
class LineFramer {
public:
    using LineHandler = std::function<void(std::string_view line)>;

    // Adds bytes and calls `onLine` for each line they complete, in order, without its line end.
    void append(std::string_view bytes, const LineHandler& onLine);
    // The input has ended: a last line without a line feed (its trailing carriage return
    // removed) goes to `onLine`; nothing when no bytes are left.
    void finish(const LineHandler& onLine);

private:
    std::string pending_;
    // Bytes of pending_ already searched for a line feed.
    std::size_t scanned_ = 0;
};

// Reads `inputFD` until it ends (or a read fails other than by interruption), handing each line
// to the server and each reply to `writeLine` (without a line end).
void runMessageLoop(int inputFD, MCPServer& server, const std::function<void(std::string_view reply)>& writeLine);

} // namespace dovremark
