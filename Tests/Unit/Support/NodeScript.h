#pragma once
// A Node.js script of the tests' own as a child process that speaks JSON lines: commands go to its
// standard input, replies and events come from its standard output. The script gets the
// node_modules folder of the end-to-end tests as its first argument, and its first line must be
// an object (its greeting). Closing its input stops it; a script that does not stop within five
// seconds is killed. Every read is bounded.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Support/Peers.h"

extern char** environ;

namespace dovremark::test {

class NodeScript {
public:
    // `script` is a file name in Tests/Unit/Support; `package` must be installed for it.
    NodeScript(const std::string& script, const std::string& package) {
        std::string source = DOVREMARK_SOURCE_DIR;
        std::string path = source + "/Tests/Unit/Support/" + script;
        std::string modules = nodeModules().string();
        error_ = missingNpmPeer(package);
        if (!error_.empty()) return;
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            error_ = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string node = "node";
        char* argv[] = {node.data(), path.data(), modules.data(), nullptr};
        int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toScript_ = in[1];
        fromScript_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            error_ = "could not start node";
            return;
        }
        auto hello = next([](const nlohmann::json& line) { return line.is_object(); });
        if (!hello) {
            error_ = script + " did not start";
            return;
        }
        greeting_ = *hello;
    }

    ~NodeScript() {
        if (toScript_ >= 0) ::close(toScript_);
        if (pid_ > 0) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (fromScript_ >= 0) ::close(fromScript_);
    }
    NodeScript(const NodeScript&) = delete;
    NodeScript& operator=(const NodeScript&) = delete;

    // Empty once the script runs; otherwise why it does not.
    const std::string& error() const { return error_; }
    const nlohmann::json& greeting() const { return greeting_; }

    void send(const nlohmann::json& command) {
        std::string line = command.dump() + "\n";
        std::lock_guard guard(writeLock_);
        std::string_view rest(line);
        while (!rest.empty()) {
            ssize_t n = ::write(toScript_, rest.data(), rest.size());
            if (n <= 0) return;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // The first line not taken yet that matches, taken, within `wait` (a wait of 0 still reads what
    // is already in the pipe); lines that do not match stay for later calls. Any thread.
    std::optional<nlohmann::json> next(const std::function<bool(const nlohmann::json&)>& matches,
        std::chrono::milliseconds wait = std::chrono::seconds(30)) {
        std::lock_guard guard(readLock_);
        auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (matches(*it)) {
                    nlohmann::json line = std::move(*it);
                    pending_.erase(it);
                    return line;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fromScript_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) != 1) return std::nullopt;
            char buffer[4096];
            ssize_t n = ::read(fromScript_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            buffer_.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
                nlohmann::json parsed = nlohmann::json::parse(buffer_.substr(0, nl), nullptr, false);
                buffer_.erase(0, nl + 1);
                if (parsed.is_discarded()) continue;
                lines_.push_back(parsed);
                pending_.push_back(std::move(parsed));
            }
        }
    }
    // The next line that has this member.
    std::optional<nlohmann::json> next(const std::string& member,
        std::chrono::milliseconds wait = std::chrono::seconds(30)) {
        return next([&](const nlohmann::json& line) { return line.is_object() && line.contains(member); }, wait);
    }

    // Every line read so far, in order.
    std::vector<nlohmann::json> seen() {
        std::lock_guard guard(readLock_);
        return lines_;
    }

private:
    pid_t pid_ = -1;
    int toScript_ = -1;
    int fromScript_ = -1;
    std::string error_;
    nlohmann::json greeting_;
    std::mutex writeLock_;
    std::mutex readLock_;
    std::string buffer_;
    std::vector<nlohmann::json> lines_;   // every line, in order
    std::deque<nlohmann::json> pending_;  // the lines not taken yet
};

} // namespace dovremark::test
