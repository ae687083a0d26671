#pragma once
// A loopback HTTP server on 127.0.0.1 that records each request exactly as it arrived on the
// wire (request line, header lines in order, empty values too, body bytes) and answers from a
// handler. Used where the order and spelling of what was sent matter, which a parsing server
// hides. One request per connection; a chunked body is recorded without its framing, and a
// client that expects "100 Continue" gets it. Every wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace dovremark::test {

struct WireRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::string body;  // without chunked framing
    std::string raw;   // the head and the body bytes as they came

    // Header names compare ignoring ASCII case.
    static bool sameName(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
        return true;
    }
    // The value of the first header with this name.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (sameName(k, name)) return v;
        return std::nullopt;
    }
    std::size_t count(std::string_view name) const {
        std::size_t n = 0;
        for (const auto& [k, v] : headers) n += sameName(k, name) ? 1 : 0;
        return n;
    }
};

class LoopbackRecorder {
public:
    // The handler returns the whole response bytes for a request; empty: close without answering.
    using Handler = std::function<std::string(const WireRequest&)>;

    static std::string response(int status, const std::string& body = "",
        const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
        for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        return out;
    }

    explicit LoopbackRecorder(Handler handler = nullptr) : handler_(std::move(handler)) {
        if (!handler_) handler_ = [](const WireRequest&) { return response(200, "ok"); };
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 64);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackRecorder() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    LoopbackRecorder(const LoopbackRecorder&) = delete;
    LoopbackRecorder& operator=(const LoopbackRecorder&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<WireRequest> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // The requests recorded since the last take().
    std::vector<WireRequest> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<WireRequest> taken(requests_.begin() + static_cast<std::ptrdiff_t>(taken_), requests_.end());
        taken_ = requests_.size();
        return taken;
    }
    WireRequest last() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.empty() ? WireRequest{} : requests_.back();
    }
    void setHandler(Handler h) {
        std::lock_guard<std::mutex> lock(mutex_);
        handler_ = std::move(h);
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            serve(c);
            ::close(c);
        }
    }

    // Reads with a bound on every wait; false when the peer went quiet or away.
    bool readMore(int c, std::string& buffer) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        char chunk[65536];
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    static bool containsIgnoringCase(std::string_view text, std::string_view part) {
        std::string lower(text);
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return lower.find(part) != std::string::npos;
    }

    static void sendAll(int c, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // A body of `length` bytes (less when the peer stops early); the bytes of `rest` it used.
    std::size_t readLength(int c, std::string& rest, std::string& body, std::size_t length) {
        while (rest.size() < length) {
            if (!readMore(c, rest)) break;
        }
        body = rest.substr(0, length);
        return body.size();
    }

    // A chunked body, decoded up to its last chunk and the line after it (or as far as the peer
    // sent it); the bytes of `rest` it used.
    std::size_t readChunked(int c, std::string& rest, std::string& body) {
        std::size_t pos = 0;
        for (;;) {
            std::size_t lineEnd;
            while ((lineEnd = rest.find("\r\n", pos)) == std::string::npos)
                if (!readMore(c, rest)) return rest.size();
            std::size_t size = std::strtoul(rest.substr(pos, lineEnd - pos).c_str(), nullptr, 16);
            pos = lineEnd + 2;
            if (size == 0) {
                while ((lineEnd = rest.find("\r\n", pos)) == std::string::npos)
                    if (!readMore(c, rest)) return rest.size();
                return lineEnd + 2;
            }
            while (rest.size() < pos + size + 2)
                if (!readMore(c, rest)) {
                    body.append(rest, pos, std::string::npos);
                    return rest.size();
                }
            body.append(rest, pos, size);
            pos += size + 2;
        }
    }

    void serve(int c) {
        std::string buffer;
        std::size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore(c, buffer) || stop_) return;
        }
        WireRequest r;
        std::string head = buffer.substr(0, headEnd);
        std::size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        std::size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
        r.method = requestLine.substr(0, sp1);
        r.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        std::size_t contentLength = 0;
        bool chunked = false, expectsContinue = false;
        while (pos < head.size()) {
            std::size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(pos, e - pos);
            std::size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            r.headers.emplace_back(name, value);
            if (WireRequest::sameName(name, "Content-Length")) contentLength = std::stoul(value);
            if (WireRequest::sameName(name, "Transfer-Encoding") && containsIgnoringCase(value, "chunked"))
                chunked = true;
            if (WireRequest::sameName(name, "Expect") && containsIgnoringCase(value, "100-continue"))
                expectsContinue = true;
            pos = e + 2;
        }
        if (expectsContinue) sendAll(c, "HTTP/1.1 100 Continue\r\n\r\n");
        std::string rest = buffer.substr(headEnd + 4);
        std::size_t used = chunked ? readChunked(c, rest, r.body) : readLength(c, rest, r.body, contentLength);
        r.raw = buffer.substr(0, headEnd + 4) + rest.substr(0, used);
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(r);
            handler = handler_;
        }
        sendAll(c, handler(r));
        ::shutdown(c, SHUT_WR);
        // Let the client read everything before the socket closes.
        char sink[1024];
        pollfd p{c, POLLIN, 0};
        while (::poll(&p, 1, 200) > 0 && ::recv(c, sink, sizeof sink, 0) > 0) {
        }
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<WireRequest> requests_;
    std::size_t taken_ = 0;
};

} // namespace dovremark::test
