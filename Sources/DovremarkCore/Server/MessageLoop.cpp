/*
 * Reads blocks from a file descriptor, joins them into lines across block borders and answers each
 * line before reading on; what is left at the end is served as a last line.
 */
#include "Server/MessageLoop.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "Server/MCPServer.h"

namespace dovremark {

void LineFramer::append(std::string_view bytes, const LineHandler& onLine) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (;;) {
        std::size_t lf = pending_.find('\n', std::max(start, scanned_));
        if (lf == std::string::npos) break;
        std::size_t end = lf;
        // "a\r\n" gives "a"; the end > start test keeps an empty line from looking at the previous
        // line's bytes.
        if (end > start && pending_[end - 1] == '\r') --end;
        // The view points into pending_, which is erased from after the loop, so a handler must
        // not keep it.
        onLine(std::string_view(pending_).substr(start, end - start));
        start = lf + 1;
    }
    pending_.erase(0, start);
    scanned_ = pending_.size();
}

void LineFramer::finish(const LineHandler& onLine) {
    if (pending_.empty()) return;
    std::string last = std::move(pending_);
    pending_.clear();
    scanned_ = 0;
    if (last.back() == '\r') last.pop_back();
    onLine(last);
}

void runMessageLoop(int inputFD, MCPServer& server, const std::function<void(std::string_view reply)>& writeLine) {
    LineFramer framer;
    auto serve = [&](std::string_view line) {
        if (auto reply = server.handleLine(line)) writeLine(*reply);
    };
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::read(inputFD, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        framer.append(std::string_view(buffer.data(), static_cast<std::size_t>(n)), serve);
    }
    framer.finish(serve);
}

} // namespace dovremark
