// Test-only host of an interactive sign-in, for the end-to-end browser test: runs the
// authorization-code grant of the library once, and opens the authorization URL the way a desktop
// does, by running a browser command with the URL as its last argument. Prints one JSON line per
// step on standard output:
//   {"present": URL}                      the prompt the user would see
//   {"open": URL}                         the browser command started for the URL
//   {"dismiss": true}                     the prompt is taken down
//   {"token": {...}, "cached": true|false} or {"error": description}
// Exits 0 with a token, 1 with an error, 2 on bad usage.
//
// Usage: signin-tool --auth-url U --token-url U --client-id ID --client-secret S
//                    --redirect-uri R [--scope S] [--timeout SECONDS] --token-file FILE
//                    -- BROWSER-COMMAND [ARGUMENTS...]
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "OAuth2/OAuth2.h"

extern char** environ;

using namespace dovremark;

namespace {

void line(const nlohmann::json& value) {
    std::printf("%s\n", value.dump().c_str());
    std::fflush(stdout);
}

void line(const std::string& member, const std::string& text) { line(nlohmann::json{{member, text}}); }

class BrowserHost : public OAuth2Interaction {
public:
    explicit BrowserHost(std::vector<std::string> command) : command_(std::move(command)) {}
    ~BrowserHost() override {
        for (pid_t pid : started_) ::waitpid(pid, nullptr, 0);
    }

    std::string signInWithCallbackScheme(const std::string&, const std::string&) override {
        throw OAuth2Error::invalidConfig("This host signs in through the loopback redirect only.");
    }
    std::string signInEmbedded(const std::string&, const std::string&) override {
        throw OAuth2Error::invalidConfig("This host signs in through the loopback redirect only.");
    }
    void openInBrowser(const std::string& url) override {
        std::vector<std::string> arguments = command_;
        arguments.push_back(url);
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) started_.push_back(pid);
        line("open", url);
    }
    void present(const OAuth2Prompt& prompt, std::function<void()>) override {
        if (auto* browser = std::get_if<OAuth2Prompt::Browser>(&prompt.value)) line("present", browser->authorizationURL);
    }
    void dismiss() override { line(nlohmann::json{{"dismiss", true}}); }

private:
    std::vector<std::string> command_;
    std::vector<pid_t> started_;
};

int usage() {
    std::fputs("usage: signin-tool --auth-url U --token-url U --client-id ID --client-secret S --redirect-uri R "
               "[--scope S] [--timeout SECONDS] --token-file FILE -- BROWSER-COMMAND [ARGUMENTS...]\n",
        stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--") {
            command.assign(argv + i + 1, argv + argc);
            break;
        }
        if (!a.starts_with("--") || i + 1 >= argc) return usage();
        options[std::string(a.substr(2))] = argv[++i];
    }
    for (const char* required : {"auth-url", "token-url", "client-id", "client-secret", "redirect-uri", "token-file"})
        if (!options.count(required)) return usage();
    if (command.empty()) return usage();

    OAuth2ResolvedConfig config;
    config.grant = OAuth2Grant::authorizationCode;
    config.authURL = options["auth-url"];
    config.tokenURL = options["token-url"];
    config.clientID = options["client-id"];
    config.clientSecret = options["client-secret"];
    config.redirectURI = options["redirect-uri"];
    config.scope = options["scope"];

    auto cache = std::make_shared<OAuth2TokenCache>(options["token-file"]);
    OAuth2Service service(cache);
    if (options.count("timeout")) service.loopbackTimeout = std::stod(options["timeout"]);
    BrowserHost host(command);
    try {
        OAuth2Token token = service.token(config, OAuth2Service::Mode::new_, &host);
        nlohmann::json shown{{"accessToken", token.accessToken}, {"tokenType", token.tokenType},
            {"refreshToken", token.refreshToken.value_or("")}, {"idToken", token.idToken.value_or("")}};
        line(nlohmann::json{{"token", shown}, {"cached", cache->token(config.cacheKey()) == token}});
        return 0;
    } catch (const Error& e) {
        line("error", e.description());
    } catch (const std::exception& e) {
        line("error", e.what());
    }
    return 1;
}
