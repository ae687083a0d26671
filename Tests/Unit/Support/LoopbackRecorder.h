#pragma once
// A loopback HTTP server on 127.0.0.1 that records each request exactly as it arrived on the
// wire (request line, header lines in order, body bytes) and answers from a handler. Used where
// the order and spelling of what was sent matter, which a parsing server hides.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dovremark::test {

struct WireRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::string body;
    std::string raw;

    // The value of the first header with this name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers) {
            if (k.size() != name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < k.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
            if (same) return v;
        }
        return std::nullopt;
    }
    std::size_t count(std::string_view name) const {
        std::size_t n = 0;
        for (const auto& [k, v] : headers) {
            if (k.size() != name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < k.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
            if (same) ++n;
        }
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
        while (pos < head.size()) {
            std::size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(pos, e - pos);
            std::size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            r.headers.emplace_back(name, value);
            if (name.size() == 14 && strncasecmp(name.c_str(), "Content-Length", 14) == 0)
                contentLength = std::stoul(value);
            pos = e + 2;
        }
        std::string rest = buffer.substr(headEnd + 4);
        while (rest.size() < contentLength) {
            if (!readMore(c, rest)) break;
        }
        r.body = rest.substr(0, contentLength);
        r.raw = buffer.substr(0, headEnd + 4) + r.body;
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(r);
            handler = handler_;
        }
        std::string answer = handler(r);
        std::size_t sent = 0;
        while (sent < answer.size()) {
            ssize_t n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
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
};

} // namespace dovremark::test
