// The grants that need a person: the authorization-code grant with state and PKCE through one of
// three redirect modes, and the device-code grant with its polling; also the redirect
// classification, the authorization URL and the reading of callback URLs.
#include "OAuth2/OAuth2Interactive.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "Model/FieldsCoding.h"
#include "OAuth2/LoopbackReceiver.h"
#include "OAuth2/OAuth2.h"
#include "Platform/Text/Base64.h"
#include "Platform/Loading/SecureRandom.h"
#include "Platform/Loading/SHA256.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/URL.h"

namespace dovremark {

namespace {

// Texts from outside may hold characters that cannot stand in a URL: they are percent-encoded
// first, as everywhere else a typed URL is read.
std::optional<URL> lenientURL(std::string_view text) { return URL::parse(url::encodeInvalidCharacters(text)); }

bool isLoopbackHost(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

bool namesIPv6Loopback(std::string_view redirectURI) {
    auto u = lenientURL(redirectURI);
    if (!u) return false;
    std::string host = text::lowercased(u->host());
    return host == "[::1]" || host == "::1";
}

// The port of a URL, clamped to 0...65535; nothing when the URL names none.
std::optional<std::uint32_t> clampedPort(const URL& u) {
    auto port = u.port();
    if (!port || port->empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : *port) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 65535) return 65535;
    }
    return static_cast<std::uint32_t>(value);
}

// The redirect URI with its port set (the receiver's own, when the URI named none).
std::string withPort(const std::string& redirectURI, std::uint16_t port) {
    auto u = lenientURL(redirectURI);
    if (!u || !u->hasAuthority()) return redirectURI;
    std::string out(u->scheme());
    out += "://";
    if (auto info = u->userInfo()) out.append(*info).push_back('@');
    out.append(u->host());
    out += ":" + std::to_string(port);
    out.append(u->path());
    if (auto q = u->query()) out.append("?").append(*q);
    if (auto f = u->fragment()) out.append("#").append(*f);
    return lenientURL(out) ? out : redirectURI;
}

// A name or value of a query item: the query characters stay, except those that would break the
// pairs ("&", "=") and "+", which many servers read as a space.
void appendQueryItemPart(std::string& out, std::string_view part) {
    for (char ch : part) {
        auto c = static_cast<unsigned char>(ch);
        if (url::isQueryCharacter(c) && c != '&' && c != '=' && c != '+') out.push_back(ch);
        else url::appendPercentEscaped(out, c);
    }
}

// How a query's names and values are read: as URL query items ("+" stays a plus sign), or form-
// encoded, where "+" stands for a space (application/x-www-form-urlencoded, in which servers write
// the parameters of a redirect).
enum class PlusSign { literal, space };

std::string decodedOrRaw(std::string_view part, PlusSign plus) {
    std::string spaced;
    if (plus == PlusSign::space && part.find('+') != std::string_view::npos) {
        spaced = part;
        std::replace(spaced.begin(), spaced.end(), '+', ' ');
        part = spaced;
    }
    return url::percentDecode(part).value_or(std::string(part));
}

struct QueryItem {
    std::string name;
    std::optional<std::string> value;
};

// The items of a query string: pairs at "&" (empty pieces dropped), name and value at the first
// "=", each percent-decoded once.
std::vector<QueryItem> queryItems(std::string_view query, PlusSign plus = PlusSign::literal) {
    std::vector<QueryItem> items;
    for (auto piece : text::split(query, '&')) {
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        QueryItem item{decodedOrRaw(piece.substr(0, eq), plus), std::nullopt};
        if (eq != std::string_view::npos) item.value = decodedOrRaw(piece.substr(eq + 1), plus);
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<std::string> authorizationURL(const URL& base, const OAuth2ResolvedConfig& config,
    const std::string& redirectURI, const std::string& state, const std::string& verifier) {
    std::vector<QueryItem> items;
    if (auto q = base.query()) items = queryItems(*q);
    auto add = [&](std::string name, std::string value) { items.push_back({std::move(name), std::move(value)}); };
    add("response_type", "code");
    add("client_id", config.clientID);
    add("redirect_uri", redirectURI);
    add("state", state);
    if (!config.scope.empty()) add("scope", config.scope);
    if (config.usePKCE) {
        add("code_challenge", PKCE::challenge(verifier));
        add("code_challenge_method", "S256");
    }
    for (const KeyValue& row : config.authParams) add(row.key, row.value);

    std::string query;
    for (const QueryItem& item : items) {
        if (!query.empty()) query.push_back('&');
        appendQueryItemPart(query, item.name);
        if (item.value) {
            query.push_back('=');
            appendQueryItemPart(query, *item.value);
        }
    }
    URL result = base.withQuery(query);
    if (!URL::parse(result.string())) return std::nullopt;
    return result.string();
}

// A URL that a host can show or open: a non-empty text that reads as a URL.
std::optional<std::string> usableURL(const std::optional<std::string>& text) {
    if (!text || text->empty() || !lenientURL(*text)) return std::nullopt;
    return text;
}

double secondsSince1970(Date d) { return std::chrono::duration<double>(d.time_since_epoch()).count(); }

} // namespace

// ---- Prompts ----

bool operator==(const OAuth2DeviceCode& a, const OAuth2DeviceCode& b) { return fields::equal(a, b); }

std::size_t hashValue(const OAuth2DeviceCode& code) { return fields::hash(code); }

std::size_t hashValue(const OAuth2Prompt& prompt) {
    fields::Hasher h;
    h.add(prompt.value.index());
    if (auto* code = std::get_if<OAuth2DeviceCode>(&prompt.value)) h.add(hashValue(*code));
    if (auto* browser = std::get_if<OAuth2Prompt::Browser>(&prompt.value))
        h.add(std::hash<std::string_view>{}(browser->authorizationURL));
    return h.value();
}

// ---- Redirect modes ----

OAuth2RedirectMode OAuth2RedirectMode::classify(std::string_view redirectURI) {
    OAuth2RedirectMode mode;
    auto u = lenientURL(redirectURI);
    if (!u || u->scheme().empty()) return mode;
    std::string scheme = text::lowercased(u->scheme());
    std::string host = text::lowercased(u->host());
    if (scheme == "http" && isLoopbackHost(host)) {
        mode.kind = Kind::loopback;
        if (auto port = clampedPort(*u); port && *port != 0) mode.port = static_cast<std::uint16_t>(*port);
        mode.path = u->path().empty() ? "/" : std::string(u->path());
    } else if (scheme != "http" && scheme != "https") {
        mode.kind = Kind::customScheme;
        mode.scheme = std::move(scheme);
    }
    return mode;
}

std::string OAuth2RedirectMode::summary() const {
    switch (kind) {
    case Kind::loopback:
        if (port) return "Local redirect \u2014 Dovremark listens on 127.0.0.1:" + std::to_string(*port) + " for the reply.";
        return "Local redirect \u2014 Dovremark listens on a free 127.0.0.1 port for the reply.";
    case Kind::customScheme: return "Opens the system browser sheet and catches the " + scheme + ":// redirect.";
    case Kind::embedded: break;
    }
    return "Opens an in-app browser and catches the redirect before it loads.";
}

// ---- PKCE ----

std::string PKCE::randomBytes(std::size_t count) { return secureRandom::bytes(count); }

std::string PKCE::makeVerifier() { return base64::encodeURLUnpadded(randomBytes(32)); }

std::string PKCE::challenge(std::string_view verifier) {
    sha256::Digest digest = sha256::digest(verifier);
    return base64::encodeURLUnpadded(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// ---- Callback URLs ----

std::map<std::string, std::string> OAuth2Service::callbackParameters(std::string_view urlText) {
    std::map<std::string, std::string> parameters;
    auto u = lenientURL(urlText);
    if (!u) return parameters;
    if (auto q = u->query()) {
        for (QueryItem& item : queryItems(*q, PlusSign::space)) parameters[item.name] = item.value.value_or("");
    }
    if (auto f = u->fragment()) {
        for (QueryItem& item : queryItems(*f, PlusSign::space)) parameters.emplace(item.name, item.value.value_or(""));
    }
    return parameters;
}

// ---- Authorization-code grant ----

OAuth2Token OAuth2Service::authorizationCode(const OAuth2ResolvedConfig& config, OAuth2Interaction& interaction) {
    // Only an http or https URL with a host goes to the browser.
    if (!isEndpointURL(config.authURL)) throw OAuth2Error::invalidConfig("The authorization URL is missing or invalid.");
    const URL base = *lenientURL(config.authURL);

    const std::string verifier = PKCE::makeVerifier();
    const std::string state = base64::encodeURLUnpadded(PKCE::randomBytes(16));
    const OAuth2RedirectMode mode = OAuth2RedirectMode::classify(config.redirectURI);

    std::string redirectURI = config.redirectURI;
    std::shared_ptr<LoopbackReceiver> receiver;
    // However the grant ends, a receiver with an outcome goes on answering for its last second
    // without holding the grant up.
    struct Keep {
        OAuth2Service& service;
        std::shared_ptr<LoopbackReceiver>& receiver;
        ~Keep() {
            if (receiver) service.keepUntilClosed(std::move(receiver));
        }
    } keep{*this, receiver};
    if (mode.kind == OAuth2RedirectMode::Kind::loopback) {
        receiver = LoopbackReceiver::start(mode.port, mode.path, namesIPv6Loopback(config.redirectURI));
        if (!mode.port) redirectURI = withPort(config.redirectURI, receiver->port());
    }

    auto url = authorizationURL(base, config, redirectURI, state, verifier);
    if (!url) throw OAuth2Error::invalidConfig("The authorization URL is invalid.");

    std::string callback;
    switch (mode.kind) {
    case OAuth2RedirectMode::Kind::loopback: {
        // The host may keep the callback after the sign-in has ended: it must not keep the receiver.
        std::weak_ptr<LoopbackReceiver> weak = receiver;
        interaction.present(OAuth2Prompt::browser(*url), [weak] {
            if (auto r = weak.lock()) r->cancel();
        });
        try {
            // A sign-in cancelled while its prompt appeared opens no browser.
            if (!receiver->finished()) interaction.openInBrowser(*url);
            callback = receiver->wait(loopbackTimeout.load());
        } catch (...) {
            interaction.dismiss();
            throw;
        }
        interaction.dismiss();
        break;
    }
    case OAuth2RedirectMode::Kind::customScheme:
        callback = interaction.signInWithCallbackScheme(*url, mode.scheme);
        break;
    case OAuth2RedirectMode::Kind::embedded:
        callback = interaction.signInEmbedded(*url, config.redirectURI);
        break;
    }

    auto parameters = callbackParameters(callback);
    if (auto error = parameters.find("error"); error != parameters.end()) {
        auto description = parameters.find("error_description");
        throw OAuth2Error::server(error->second,
            description == parameters.end() ? std::nullopt : std::optional<std::string>(description->second), 0);
    }
    if (auto s = parameters.find("state"); s == parameters.end() || s->second != state) {
        throw OAuth2Error::stateMismatch();
    }
    auto code = parameters.find("code");
    if (code == parameters.end() || code->second.empty()) {
        throw OAuth2Error::invalidResponse("the redirect carried no authorization code");
    }

    OAuth2FormPairs pairs{{"grant_type", "authorization_code"}, {"code", code->second}, {"redirect_uri", redirectURI}};
    if (config.usePKCE) pairs.emplace_back("code_verifier", verifier);
    return tokenRequest(config, pairs);
}

void OAuth2Service::keepUntilClosed(std::shared_ptr<LoopbackReceiver> receiver) {
    if (!receiver->finished()) return;  // without an outcome it stops listening at once
    std::vector<std::shared_ptr<LoopbackReceiver>> closed;
    {
        std::lock_guard guard(receiversLock_);
        auto stopped = std::partition(receivers_.begin(), receivers_.end(),
            [](const std::shared_ptr<LoopbackReceiver>& r) { return r->listening(); });
        closed.assign(std::make_move_iterator(stopped), std::make_move_iterator(receivers_.end()));
        receivers_.erase(stopped, receivers_.end());
        receivers_.push_back(std::move(receiver));
    }
    // `closed` is released here, outside the lock.
}

// ---- Device-code grant ----

OAuth2Token OAuth2Service::deviceCode(const OAuth2ResolvedConfig& config, OAuth2Interaction& interaction) {
    if (!isEndpointURL(config.deviceAuthURL))
        throw OAuth2Error::invalidConfig("The device authorization URL is missing or invalid.");
    OAuth2FormPairs form;
    if (!config.scope.empty()) form.emplace_back("scope", config.scope);
    OAuth2Reply reply = postForm(config.deviceAuthURL, form, config);
    nlohmann::json body = parseBody(reply.body);

    if (auto error = replyText(body, "error")) {
        throw OAuth2Error::server(*error, replyText(body, "error_description"), reply.status);
    }
    auto deviceCode = replyText(body, "device_code");
    auto userCode = replyText(body, "user_code");
    std::optional<std::string> verification = replyMember(body, "verification_uri")
        ? replyText(body, "verification_uri")
        : replyText(body, "verification_url");
    verification = usableURL(verification);
    if (reply.status >= 400 || !deviceCode || !userCode || !verification) {
        throw OAuth2Error::invalidResponse(
            "device authorization response is missing device_code, user_code or verification_uri (HTTP " +
            std::to_string(reply.status) + ")");
    }

    OAuth2DeviceCode info;
    info.userCode = *userCode;
    info.verificationURI = *verification;
    info.verificationURIComplete = usableURL(replyText(body, "verification_uri_complete"));
    info.expiresIn = number(replyMember(body, "expires_in")).value_or(900);
    info.interval = number(replyMember(body, "interval")).value_or(defaultPollInterval.load());

    // The host may keep the cancel callback after the sign-in: it shares the flag.
    auto cancelled = std::make_shared<CancelFlag>();
    interaction.present(OAuth2Prompt::deviceCode(info), [cancelled] { cancelled->set(); });
    try {
        OAuth2Token token = pollDeviceToken(config, *deviceCode, info, *cancelled);
        interaction.dismiss();
        return token;
    } catch (...) {
        interaction.dismiss();
        throw;
    }
}

OAuth2Token OAuth2Service::pollDeviceToken(const OAuth2ResolvedConfig& config, const std::string& deviceCode,
    const OAuth2DeviceCode& info, const CancelFlag& cancelled) {
    // In seconds since 1970 as a double, so that no expiry overflows the date type.
    const double deadline = secondsSince1970(now_()) + info.expiresIn;
    double interval = info.interval;
    for (;;) {
        // One interval in slices of at most a quarter second, with the user's cancel checked between.
        for (double waited = 0; waited < interval;) {
            if (cancelled.value()) throw OAuth2Error::cancelled();
            double slice = std::clamp(interval - waited, 0.0, 0.25);
            if (slice > 0) std::this_thread::sleep_for(std::chrono::duration<double>(slice));
            waited += slice;
        }
        if (cancelled.value()) throw OAuth2Error::cancelled();
        if (secondsSince1970(now_()) > deadline) throw OAuth2Error::timedOut();
        try {
            return tokenRequest(config,
                {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}, {"device_code", deviceCode}});
        } catch (const OAuth2Error& e) {
            auto code = e.code();
            if (code == "authorization_pending") continue;
            if (code == "slow_down") {
                interval += 5;
                continue;
            }
            throw;
        }
    }
}

} // namespace dovremark
