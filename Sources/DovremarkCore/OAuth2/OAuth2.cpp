// OAuth 2 token service: the errors of the OAuth 2 client, the token endpoint exchange (form
// encoding, client authentication, same-origin redirects, reply parsing) and the service's modes
// with one fetch per cache key.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <set>

#include <nlohmann/json.hpp>

#include "OAuth2/OAuth2.h"
#include "Platform/Text/Base64.h"
#include "Platform/HTTP/HTTPTransport.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/URL.h"
#include "Model/Variables.h"

namespace dovremark {

// ---- Errors ----

OAuth2Error OAuth2Error::invalidConfig(std::string text) {
    OAuth2Error e(Kind::invalidConfig, text);
    e.text_ = std::move(text);
    return e;
}

OAuth2Error OAuth2Error::server(std::string code, std::optional<std::string> description, int status) {
    std::string d = "OAuth 2 error " + code;
    if (description) d += ": " + *description;
    if (status >= 1) d += " (HTTP " + std::to_string(status) + ")";
    OAuth2Error e(Kind::server, std::move(d));
    e.text_ = std::move(code);
    e.serverDescription_ = std::move(description);
    e.status_ = status;
    return e;
}

OAuth2Error OAuth2Error::invalidResponse(std::string text) {
    OAuth2Error e(Kind::invalidResponse, "Unexpected token response: " + text);
    e.text_ = std::move(text);
    return e;
}

OAuth2Error OAuth2Error::interactionRequired(OAuth2Grant grant) {
    OAuth2Error e(Kind::interactionRequired,
        "The " + std::string(label(grant)) +
            " grant needs a browser sign-in. Open Dovremark and press Get New Token.");
    e.grant_ = grant;
    return e;
}

OAuth2Error OAuth2Error::stateMismatch() {
    return OAuth2Error(Kind::stateMismatch,
        "The authorization response's state didn't match the request \u2014 sign-in was not completed.");
}

OAuth2Error OAuth2Error::unresolvedVariables(std::vector<std::string> names) {
    OAuth2Error e(Kind::unresolvedVariables, undefinedVariablesText(names));
    e.names_ = std::move(names);
    return e;
}

OAuth2Error OAuth2Error::cancelled() { return OAuth2Error(Kind::cancelled, "Sign-in was cancelled."); }

OAuth2Error OAuth2Error::timedOut() {
    return OAuth2Error(Kind::timedOut, "Timed out waiting for the sign-in to finish.");
}

std::optional<std::string> OAuth2Error::code() const {
    if (kind_ != Kind::server) return std::nullopt;
    return text_;
}

// ---- Reply excerpts with secrets masked ----

namespace {

constexpr std::string_view mask = "\u2022\u2022\u2022\u2022";

bool isSecretName(std::string_view name) {
    static const std::set<std::string, std::less<>> names{
        "access_token", "refresh_token", "id_token", "client_secret", "password", "code", "device_code"};
    return names.find(name) != names.end();
}

// The index just past the JSON string that starts at `start` (a quote), or the end of the text.
std::size_t endOfString(std::string_view s, std::size_t start) {
    for (std::size_t i = start + 1; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return s.size();
}

// The content of a JSON string token as far as a member name needs it (escapes of ASCII decoded).
std::string decodeName(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c != '\\' || i + 1 >= raw.size()) {
            out.push_back(c);
            continue;
        }
        char e = raw[++i];
        if (e == 'u' && i + 4 < raw.size()) {
            unsigned value = 0;
            auto r = std::from_chars(raw.data() + i + 1, raw.data() + std::min(raw.size(), i + 5), value, 16);
            if (r.ec == std::errc() && r.ptr == raw.data() + i + 5 && value < 0x80) {
                out.push_back(static_cast<char>(value));
                i += 4;
                continue;
            }
            out.push_back('\\');
            out.push_back(e);
        } else {
            out.push_back(e);
        }
    }
    return out;
}

// The index just past the balanced object or array that starts at `start`.
std::size_t endOfBalanced(std::string_view s, std::size_t start) {
    int depth = 0;
    for (std::size_t i = start; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            i = endOfString(s, i) - 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
        }
    }
    return s.size();
}

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "+" as a space, then percent escapes; nothing when an escape is bad or the bytes are not UTF-8.
std::optional<std::string> formDecode(std::string_view part) {
    std::string spaced(part);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    auto decoded = url::percentDecode(spaced);
    if (!decoded || !text::isValidUTF8(*decoded)) return std::nullopt;
    return decoded;
}

// The body with the values of secret members replaced by the mask, in JSON form ("code": "x")
// and in form-encoded form (code=x, also with an encoded name such as refresh%5Ftoken=x),
// stopping once `limit` bytes of output exist. In a JSON text, quoted strings are passed whole,
// so that nothing inside them is taken for a form field; in any other body (a form, an HTML
// page) a quote has no such meaning, and a stray one must not hide the fields after it.
std::string maskSecrets(std::string_view s, std::size_t limit) {
    std::size_t first = s.find_first_not_of(" \t\r\n");
    const bool json = first != std::string_view::npos && (s[first] == '{' || s[first] == '[');
    std::string out;
    std::size_t i = 0;
    while (i < s.size() && out.size() < limit) {
        char c = s[i];
        if (c == '"') {
            std::size_t end = endOfString(s, i);
            bool secret = end - i >= 2 && isSecretName(decodeName(s.substr(i + 1, end - i - 2)));
            std::size_t k = end;
            if (secret) {
                while (k < s.size() && isJSONSpace(s[k])) ++k;
                secret = k < s.size() && s[k] == ':';
            }
            if (!secret) {
                if (json) {
                    out.append(s.substr(i, end - i));
                    i = end;
                } else {
                    out.push_back(c);
                    ++i;
                }
                continue;
            }
            ++k;
            while (k < s.size() && isJSONSpace(s[k])) ++k;
            out.append(s.substr(i, k - i));
            i = k;
            if (i >= s.size()) break;
            if (s[i] == '"') {
                std::size_t e = endOfString(s, i);
                if (e == i + 2 && s[i + 1] == '"') continue;  // an empty text hides nothing
                i = e;
                out.push_back('"');
                out.append(mask);
                out.push_back('"');
            } else if (s[i] == '{' || s[i] == '[') {
                i = endOfBalanced(s, i);
                out.append(mask);
            } else {
                std::size_t e = i;
                while (e < s.size() && s[e] != ',' && s[e] != '}' && s[e] != ']' && !isJSONSpace(s[e])) ++e;
                if (e > i) out.append(mask);
                i = e;
            }
            continue;
        }
        if (i == 0 || s[i - 1] == '&' || s[i - 1] == '?') {
            std::size_t eq = i;
            while (eq < s.size() && s[eq] != '=' && s[eq] != '&' && s[eq] != '"' && eq - i < 64) ++eq;
            if (eq < s.size() && s[eq] == '=') {
                std::string_view name = s.substr(i, eq - i);
                if (isSecretName(formDecode(name).value_or(std::string(name)))) {
                    out.append(s.substr(i, eq - i + 1));
                    std::size_t e = eq + 1;
                    while (e < s.size() && s[e] != '&') ++e;
                    if (e > eq + 1) out.append(mask);
                    i = e;
                    continue;
                }
            }
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

// The first `count` bytes of the body, secrets masked, as UTF-8 with bad sequences replaced.
std::string excerpt(std::string_view body, std::size_t count) {
    std::string masked = maskSecrets(body, count);
    if (masked.size() > count) masked.resize(count);
    return text::repairUTF8(masked);
}

// The JSON nesting depth stays within the limit the store's own reader keeps.
bool nestsTooDeep(std::string_view s) {
    int depth = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            i = endOfString(s, i) - 1;
        } else if (c == '{' || c == '[') {
            if (++depth > 512) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

// Expiry dates are clamped to the year 9999, the last the token file can express: a huge
// "expires_in" never overflows.
Date clampedDate(Date now, double seconds) {
    using namespace std::chrono;
    const Date latest = dates::latest();
    const Date earliest = Date{};
    auto since1970 = [](Date d) { return duration<double>(d.time_since_epoch()).count(); };
    double target = since1970(now) + seconds;  // in doubles: no integer overflow on the way
    if (!(target < since1970(latest))) return latest;
    if (!(target > since1970(earliest))) return earliest;
    return now + round<Date::duration>(duration<double>(seconds));
}

} // namespace

// ---- Reply parsing ----

const nlohmann::json* replyMember(const nlohmann::json& reply, const char* name) {
    auto it = reply.find(name);
    return it == reply.end() ? nullptr : &*it;
}

std::optional<std::string> replyText(const nlohmann::json& reply, const char* name) {
    const nlohmann::json* value = replyMember(reply, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

nlohmann::json OAuth2Service::parseBody(std::string_view body) {
    if (text::isValidUTF8(body) && !nestsTooDeep(body)) {
        nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) return parsed;
    }
    nlohmann::json result = nlohmann::json::object();
    std::string textBody = text::repairUTF8(body);
    for (auto piece : text::split(textBody, '&')) {
        // Split at the first "=" after a non-empty key; leading "=" characters give no key.
        std::size_t start = piece.find_first_not_of('=');
        if (start == std::string_view::npos) continue;
        piece.remove_prefix(start);
        std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos || eq + 1 >= piece.size()) continue;
        std::string_view key = piece.substr(0, eq);
        std::string_view value = piece.substr(eq + 1);
        std::string k = formDecode(key).value_or(std::string(key));
        std::string v = formDecode(value).value_or(std::string(value));
        result[k] = v;
    }
    return result;
}

std::optional<double> OAuth2Service::number(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    double result = 0;
    if (value->is_boolean()) {
        result = value->get<bool>() ? 1 : 0;
    } else if (value->is_number()) {
        result = value->get<double>();
    } else if (value->is_string()) {
        const std::string& s = value->get_ref<const std::string&>();
        std::string_view digits(s);
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '+') return std::nullopt;
        // Decimal or scientific only: no hexadecimal, no "inf" or "nan" words.
        for (char c : digits) {
            bool allowed = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
            if (!allowed) return std::nullopt;
        }
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), result, std::chars_format::general);
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(result)) return std::nullopt;
    return result;
}

OAuth2Token OAuth2Service::parseTokenResponse(std::string_view body, int status, Date now) {
    nlohmann::json reply = parseBody(body);
    if (auto error = replyText(reply, "error")) {
        throw OAuth2Error::server(*error, replyText(reply, "error_description"), status);
    }
    if (status > 399) {
        std::string start = excerpt(body, 300);
        throw OAuth2Error::server("http_" + std::to_string(status),
            start.empty() ? std::nullopt : std::optional<std::string>(std::move(start)), status);
    }
    auto access = replyText(reply, "access_token");
    auto id = replyText(reply, "id_token");
    std::optional<std::string> chosen = access ? access : id;
    if (!chosen || chosen->empty()) {
        throw OAuth2Error::invalidResponse("no access_token in " + excerpt(body, 200));
    }
    OAuth2Token token;
    token.accessToken = std::move(*chosen);
    token.tokenType = replyText(reply, "token_type").value_or("Bearer");
    token.refreshToken = replyText(reply, "refresh_token");
    token.idToken = std::move(id);
    token.scope = replyText(reply, "scope");
    if (auto seconds = number(replyMember(reply, "expires_in"))) token.expiresAt = clampedDate(now, *seconds);
    token.obtainedAt = now;
    return token;
}

// ---- Form encoding ----

std::string OAuth2Service::formEncode(const OAuth2FormPairs& pairs) {
    std::string out;
    bool first = true;
    for (const auto& [key, value] : pairs) {
        if (!first) out.push_back('&');
        first = false;
        url::appendFormComponent(out, key);
        out.push_back('=');
        url::appendFormComponent(out, value);
    }
    return out;
}

// ---- Endpoint URLs ----

namespace {

// An endpoint URL: http or https with a host. Characters that may not stand in a URL are
// percent-encoded first, as a typed URL may hold them.
std::optional<URL> endpointURL(std::string_view text) {
    auto parsed = URL::parse(url::encodeInvalidCharacters(text));
    if (!parsed || !parsed->hasAuthority() || parsed->host().empty()) return std::nullopt;
    std::string scheme = text::lowercased(parsed->scheme());
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (auto port = parsed->port(); port && !port->empty()) {
        unsigned value = 0;
        auto r = std::from_chars(port->data(), port->data() + port->size(), value);
        if (r.ec != std::errc() || r.ptr != port->data() + port->size() || value > 65535) return std::nullopt;
    }
    return parsed;
}

struct Origin {
    std::string scheme;
    std::string host;
    unsigned port = 0;
    friend bool operator==(const Origin&, const Origin&) = default;
};

Origin originOf(const URL& u) {
    Origin o;
    o.scheme = text::lowercased(u.scheme());
    o.host = text::lowercased(u.host());
    o.port = o.scheme == "https" ? 443 : 80;
    if (auto port = u.port(); port && !port->empty()) {
        std::from_chars(port->data(), port->data() + port->size(), o.port);
    }
    return o;
}

// The URL as sent: without its fragment.
std::string requestTarget(const URL& u) {
    const std::string& s = u.string();
    return s.substr(0, s.find('#'));
}

std::optional<std::string> headerValue(const HeaderPairs& headers, std::string_view name) {
    for (const auto& [k, v] : headers) {
        if (text::lowercased(k) == text::lowercased(name)) return v;
    }
    return std::nullopt;
}

constexpr int maximumRedirects = 10;

} // namespace

bool OAuth2Service::isEndpointURL(std::string_view url) { return endpointURL(url).has_value(); }

// ---- Exchange ----

TransportResponse OAuth2Service::perform(const TransportRequest& request) {
    if (transport_) return transport_->perform(request);
    // A transport of our own per exchange, so that fetches for different keys run side by side.
    HTTPTransport transport;
    return transport.perform(request);
}

TransportRequest OAuth2Service::formRequest(const OAuth2FormPairs& pairs, const OAuth2ResolvedConfig& config) {
    OAuth2FormPairs form = pairs;
    for (const KeyValue& row : config.tokenParams) form.emplace_back(row.key, row.value);

    TransportRequest request;
    request.method = "POST";
    request.timeoutSeconds = formRequestTimeout;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"},
        {"User-Agent", "Dovremark/1.0"}};
    if (config.clientAuth == OAuth2ClientAuth::basicHeader && !config.clientSecret.empty()) {
        request.headers.emplace_back(
            "Authorization", "Basic " + base64::encode(config.clientID + ":" + config.clientSecret));
    } else {
        form.emplace_back("client_id", config.clientID);
        if (!config.clientSecret.empty()) form.emplace_back("client_secret", config.clientSecret);
    }
    request.body = formEncode(form);
    return request;
}

OAuth2Reply OAuth2Service::postForm(const std::string& urlText, const OAuth2FormPairs& pairs,
    const OAuth2ResolvedConfig& config) {
    auto target = endpointURL(urlText);
    if (!target) throw OAuth2Error::invalidConfig("The endpoint URL is missing or invalid.");
    TransportRequest request = formRequest(pairs, config);
    // One deadline for the whole exchange: a trickling endpoint that redirects to itself gets no
    // fresh time per hop.
    request.deadline = std::chrono::steady_clock::now() + formDeadline_;

    // Redirects are followed only within the origin the form was meant for: credentials never
    // travel to another host, port or scheme (and never from https to http).
    URL current = *target;
    const Origin origin = originOf(current);
    for (int hop = 0;; ++hop) {
        request.url = requestTarget(current);
        TransportResponse response = perform(request);
        long status = response.status;
        bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || hop >= maximumRedirects) {
            return OAuth2Reply{std::move(response.body), static_cast<int>(std::clamp(status, 0L, 999L))};
        }
        auto location = headerValue(response.headers, "Location");
        std::optional<URL> next = location ? current.resolve(*location) : std::nullopt;
        if (next) next = endpointURL(next->string());
        if (!next || originOf(*next) != origin) {
            return OAuth2Reply{std::move(response.body), static_cast<int>(status)};
        }
        if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
            // As browsers do: the follow-up is a GET without the form.
            request.method = "GET";
            request.body.reset();
            std::erase_if(request.headers, [](const auto& h) { return text::lowercased(h.first) == "content-type"; });
        }
        current = std::move(*next);
    }
}

OAuth2Token OAuth2Service::tokenRequest(const OAuth2ResolvedConfig& config, const OAuth2FormPairs& pairs) {
    if (!endpointURL(config.tokenURL)) throw OAuth2Error::invalidConfig("The token URL is missing or invalid.");
    OAuth2Reply reply = postForm(config.tokenURL, pairs, config);
    Date arrived = now_();
    return parseTokenResponse(reply.body, reply.status, arrived);
}

// ---- Grants ----

OAuth2Token OAuth2Service::refreshToken(const OAuth2ResolvedConfig& config, const std::string& refresh) {
    OAuth2Token token = tokenRequest(config, {{"grant_type", "refresh_token"}, {"refresh_token", refresh}});
    if (!token.canRefresh()) token.refreshToken = refresh;
    return token;
}

OAuth2Token OAuth2Service::obtain(const OAuth2ResolvedConfig& config, const std::optional<OAuth2Token>& cached,
    OAuth2Interaction* interaction) {
    if (cached && cached->canRefresh()) {
        try {
            return refreshToken(config, *cached->refreshToken);
        } catch (const OAuth2Error& e) {
            if (e.kind() == OAuth2Error::Kind::invalidConfig) throw;
            // Any other OAuth 2 failure of the refresh: run the grant instead.
        }
    }
    switch (config.grant) {
    case OAuth2Grant::authorizationCode:
        // The interactive grants run only for a host that can show a browser or a code.
        if (!interaction) throw OAuth2Error::interactionRequired(config.grant);
        return authorizationCode(config, *interaction);
    case OAuth2Grant::deviceCode:
        if (!interaction) throw OAuth2Error::interactionRequired(config.grant);
        return deviceCode(config, *interaction);
    case OAuth2Grant::clientCredentials: {
        OAuth2FormPairs pairs{{"grant_type", "client_credentials"}};
        if (!config.scope.empty()) pairs.emplace_back("scope", config.scope);
        return tokenRequest(config, pairs);
    }
    case OAuth2Grant::password: {
        OAuth2FormPairs pairs{
            {"grant_type", "password"}, {"username", config.username}, {"password", config.password}};
        if (!config.scope.empty()) pairs.emplace_back("scope", config.scope);
        return tokenRequest(config, pairs);
    }
    case OAuth2Grant::refreshToken:
        if (config.refreshToken.empty()) throw OAuth2Error::invalidConfig("Enter a refresh token to exchange.");
        return refreshToken(config, config.refreshToken);
    }
    throw OAuth2Error::invalidConfig("Unknown grant.");
}

// ---- Modes and shared fetches ----

OAuth2Token OAuth2Service::token(const OAuth2ResolvedConfig& config, Mode mode, OAuth2Interaction* interaction) {
    const std::string key = config.cacheKey();
    std::optional<OAuth2Token> cached = cache_->token(key);
    if (mode == Mode::reuse && cached && cached->isUsable(now_(), 30)) return *cached;

    std::shared_ptr<InFlight> flight;
    bool started = false;
    {
        std::lock_guard guard(mutex_);
        if (auto it = inFlight_.find(key); it != inFlight_.end()) {
            flight = it->second;
        } else {
            if (mode == Mode::reuse) {
                // A fetch may have finished between the look-up above and now: its token is cached.
                // (A file look-up, not network I/O.)
                if (auto again = cache_->token(key); again && again->isUsable(now_(), 30)) return *again;
            }
            flight = std::make_shared<InFlight>();
            inFlight_.emplace(key, flight);
            started = true;
        }
    }
    if (!started) return flight->future.get();

    auto finish = [&] {
        std::lock_guard guard(mutex_);
        inFlight_.erase(key);
    };
    try {
        OAuth2Token token = obtain(config, mode == Mode::new_ ? std::nullopt : cached, interaction);
        cache_->set(token, key, config.label());
        finish();
        flight->promise.set_value(token);
        return token;
    } catch (...) {
        finish();
        flight->promise.set_exception(std::current_exception());
        throw;
    }
}

OAuth2Token OAuth2Service::token(const OAuth2Config& config, const VariableResolver& resolver, Mode mode,
    OAuth2Interaction* interaction) {
    std::vector<std::string> names = unresolvedNames(config, resolver);
    if (!names.empty()) throw OAuth2Error::unresolvedVariables(std::move(names));
    return token(resolved(config, resolver), mode, interaction);
}

std::optional<OAuth2Token> OAuth2Service::prepare(const APIRequest& request, const APICollection* collection,
    const VariableResolver& resolver, Mode mode, OAuth2Interaction* interaction) {
    Auth auth = effectiveAuth(request, collection);
    if (auth.kind != AuthKind::oauth2) return std::nullopt;
    OAuth2Config config = auth.oauth2.value_or(OAuth2Config{});
    return token(config, resolver, mode, interaction);
}

std::optional<OAuth2Token> OAuth2Service::cachedToken(const OAuth2ResolvedConfig& config) {
    return cache_->token(config.cacheKey());
}

void OAuth2Service::clearToken(const OAuth2ResolvedConfig& config) { cache_->remove(config.cacheKey()); }

} // namespace dovremark
