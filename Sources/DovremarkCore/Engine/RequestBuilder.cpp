/*
 * Builds the request to send from a saved request, its collection and a variable resolver. Both
 * entry points run the one template build and differ in the callback that supplies the OAuth 2
 * token. build settles the URL first, then gathers headers and query items, lets the authorisation
 * add to either, and composes the final URL. Names left undefined in the URL, header values and
 * query values collect in one list, thrown as a single error before the body is built. An empty or
 * unparsable URL throws earlier, so it hides undefined names.
 */
#include "Engine/RequestBuilder.h"

#include <algorithm>
#include <functional>

#include "OAuth2/OAuth2.h"
#include "Platform/System/Files.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/URL.h"

namespace dovremark {

// ---- ResolvedRequest ----

bool operator==(const ResolvedRequest& a, const ResolvedRequest& b) {
    if (a.method != b.method || !text::equal(a.url, b.url) || a.body != b.body) return false;
    // Equal sizes let the loop below index both lists with one i.
    if (a.headers.size() != b.headers.size()) return false;
    for (std::size_t i = 0; i < a.headers.size(); ++i) {
        if (!text::equal(a.headers[i].first, b.headers[i].first) ||
            !text::equal(a.headers[i].second, b.headers[i].second))
            return false;
    }
    return true;
}

// Mixes the URL and the method only. Requests that differ just in headers or body share a hash and
// are told apart by operator==, so the hash must never take in something that equality ignores.
std::size_t hashValue(const ResolvedRequest& r) {
    std::size_t seed = text::hash(r.url);
    seed ^= std::hash<std::string_view>{}(rawValue(r.method)) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

// ---- RequestBuildError ----

RequestBuildError RequestBuildError::invalidURL(const std::string& url) {
    RequestBuildError e(Kind::invalidURL, text::quotedName(url) + " is not a valid URL.");
    e.url_ = url;
    return e;
}

RequestBuildError RequestBuildError::unresolvedVariables(std::vector<std::string> names) {
    // The description reads the names before the next line moves them out; swapped, it would
    // describe an empty list.
    RequestBuildError e(Kind::unresolvedVariables, undefinedVariablesText(names));
    e.names_ = std::move(names);
    return e;
}

RequestBuildError RequestBuildError::emptyURL() {
    return RequestBuildError(Kind::emptyURL, "The request has no URL.");
}

namespace RequestBuilder {

namespace {

// 64 * 1,048,576 = 67,108,864 bytes, the limit given to the file read for one multipart part.
constexpr std::size_t maxMultipartFileSize = 64u << 20;

bool isContentType(std::string_view name) { return text::equalIgnoringCase(name, "Content-Type"); }

// Run on the resolved headers, so a Content-Type row in any letter case keeps the default from
// being added.
bool hasContentType(const HeaderPairs& headers) {
    return std::any_of(headers.begin(), headers.end(), [](const auto& h) { return isContentType(h.first); });
}

std::string trimmed(std::string s) {
    std::string_view t = text::trimWhitespaceAndNewlines(s);
    if (t.size() == s.size()) return s;
    // t is a view into s, so the text is copied out before s goes away.
    return std::string(t);
}

// A name or file name inside a part's Content-Disposition: quote, CR and LF percent-encoded so
// that no value can end the quoted string or the header line.
void appendDispositionName(std::string& out, std::string_view s) {
    for (char c : s) {
        if (c == '"') out.append("%22");
        else if (c == '\r') out.append("%0D");
        else if (c == '\n') out.append("%0A");
        else out.push_back(c);
    }
}

// bytes is what is sent, text is what is shown. They differ for multipart, where text holds a
// summary in place of a file's contents.
struct Body {
    std::string bytes;
    std::string text;
};

// A row counts when it is enabled and its key, before resolving, is not empty. The separator hangs
// on `first` and not on the row's index, so skipped rows leave no stray '&': a=1, a disabled b=2
// and c=3 give "a=1&c=3".
Body formBody(const KeyValues& rows, const VariableResolver& resolver) {
    Body b;
    bool first = true;
    for (const auto& row : rows) {
        if (!row.enabled || row.key.empty()) continue;
        if (!first) b.bytes.push_back('&');
        first = false;
        url::appendFormComponent(b.bytes, resolver.resolve(row.key, 0));
        b.bytes.push_back('=');
        url::appendFormComponent(b.bytes, resolver.resolve(row.value, 0));
    }
    b.text = b.bytes;
    return b;
}

// Each part is a delimiter line, its headers, a blank line, the content and a CRLF. With no usable
// row the body is just the closing delimiter.
Body multipartBody(const KeyValues& rows, const VariableResolver& resolver, const std::string& boundary) {
    Body b;
    for (const auto& row : rows) {
        if (!row.enabled || row.key.empty()) continue;
        std::string name = resolver.resolve(row.key, 0);
        std::string value = resolver.resolve(row.value, 0);
        b.bytes.append("--").append(boundary).append("\r\n");
        std::optional<std::string> file;
        // A leading '@' names a file to read. If the read gives nothing, the value goes out as a
        // plain field with its '@' kept.
        if (!value.empty() && value.front() == '@') file = Files::readRegularFile(value.substr(1), maxMultipartFileSize);
        if (file) {
            std::string fileName = Files::lastComponent(std::string_view(value).substr(1));
            b.bytes.append("Content-Disposition: form-data; name=\"");
            appendDispositionName(b.bytes, name);
            b.bytes.append("\"; filename=\"");
            appendDispositionName(b.bytes, fileName);
            b.bytes.append("\"\r\nContent-Type: application/octet-stream\r\n\r\n");
            b.bytes.append(*file);
            b.text.append(name).append("=<file ").append(fileName).append(", ");
            b.text.append(std::to_string(file->size())).append(" bytes>\n");
        } else {
            b.bytes.append("Content-Disposition: form-data; name=\"");
            appendDispositionName(b.bytes, name);
            b.bytes.append("\"\r\n\r\n");
            b.bytes.append(value);
            b.text.append(name).append("=").append(value).append("\n");
        }
        b.bytes.append("\r\n");
    }
    b.bytes.append("--").append(boundary).append("--\r\n");
    return b;
}

// A new UUID for each build, hyphens removed. Two builds of one multipart request therefore differ
// in body and Content-Type and do not compare equal.
std::string newBoundary() {
    std::string id = UUID::random().string();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return "----Dovremark" + id;
}

// The '=' is written even for an empty value, giving "name=". Query rows pass encodePlus as false,
// API keys and OAuth 2 tokens as true.
void appendQueryItem(std::vector<std::string>& items, std::string_view name, std::string_view value, bool encodePlus) {
    std::string item;
    item.reserve(name.size() + value.size() + 1);
    url::appendQueryComponent(item, name, encodePlus);
    item.push_back('=');
    url::appendQueryComponent(item, value, encodePlus);
    items.push_back(std::move(item));
}

// The build; `tokenFor(settings)` gives the OAuth 2 token to place (null for none).
template <class TokenFor>
ResolvedRequest build(const APIRequest& request, const APICollection* collection, const VariableResolver& resolver,
    const TokenFor& tokenFor) {
    // Held until build returns or throws, so it spans every resolver call below.
    VariableResolver::BuildScope scope;

    // 1-3. URL text and the base URL.
    std::vector<std::string> undefined;  // step 4 gathers them from the stored URL as it resolves
    std::string u = trimmed(resolver.resolveCollecting(request.url, undefined));
    if (collection && u.find("://") == std::string::npos) {
        // A baseUrl variable takes precedence over the collection's own base URL, even when it
        // resolves to nothing; the URL then gets no base.
        std::optional<std::string> rawBase = resolver.lookup("baseUrl");
        std::string base = trimmed(resolver.resolve(rawBase ? *rawBase : collection->baseURL, 0));
        // Text with a dot and no leading slash is taken as starting with a host:
        // "api.example.com/v1" stays as it is, while "/v1.2/users" and "users/7" are joined to the
        // base.
        bool namesHost = (u.empty() || u.front() != '/') && u.find('.') != std::string::npos;
        if (!base.empty() && !namesHost) {
            if (base.back() == '/') base.pop_back();
            if (!u.empty() && u.front() != '/') base.push_back('/');
            base.append(u);
            u = std::move(base);
        }
    }
    if (u.empty()) throw RequestBuildError::emptyURL();

    // 4-5. Undefined names of the stored URL (gathered above); header rows.
    ResolvedRequest result;
    result.method = request.method;
    result.bodyKind = request.body.kind;
    for (const auto& row : request.headers) {
        if (!row.enabled || row.key.empty()) continue;
        std::string key = resolver.resolve(row.key, 0);
        result.headers.emplace_back(std::move(key), resolver.resolveCollecting(row.value, undefined));
    }

    // 6. Parsing, with one percent-encoding retry.
    std::string text = u.find("://") != std::string::npos ? u : "https://" + u;
    std::optional<URL> parsed = URL::parse(text);
    // Encoding is tried only after a failed parse, so a URL that parses as written is not altered.
    if (!parsed) parsed = URL::parse(url::percentEncodeQuery(text));
    if (!parsed) throw RequestBuildError::invalidURL(u);

    // 7. Query items: the URL's own, exactly as written, then the rows, encoded.
    std::vector<std::string> items;
    if (auto own = parsed->query(); own && !own->empty()) {
        for (auto item : text::split(*own, '&')) items.emplace_back(item);
    }
    for (const auto& row : request.query) {
        if (!row.enabled || row.key.empty()) continue;
        std::string key = resolver.resolve(row.key, 0);
        appendQueryItem(items, key, resolver.resolveCollecting(row.value, undefined), false);
    }

    // 8. Authorisation.
    Auth auth = effectiveAuth(request, collection);
    // A branch that adds a credential header must also record its name in credentialHeaders.
    // Credentials placed in the query join the items and record nothing.
    switch (auth.kind) {
    case AuthKind::none:
    case AuthKind::inherit: break;
    case AuthKind::bearer:
        result.headers.emplace_back("Authorization", "Bearer " + resolver.resolve(auth.token, 0));
        result.credentialHeaders.emplace_back("Authorization");
        break;
    case AuthKind::basic:
        // User "ann" with password "pw" encodes "ann:pw" and sends "Basic YW5uOnB3".
        result.headers.emplace_back("Authorization",
            "Basic " + base64::encode(resolver.resolve(auth.username, 0) + ":" + resolver.resolve(auth.password, 0)));
        result.credentialHeaders.emplace_back("Authorization");
        break;
    case AuthKind::apiKey: {
        std::string name = resolver.resolve(auth.apiKeyName, 0);
        std::string value = resolver.resolve(auth.apiKeyValue, 0);
        if (auth.apiKeyIn == APIKeyLocation::query) {
            appendQueryItem(items, name, value, true);
        } else {
            // The name is copied here before the next line moves it into the headers.
            result.credentialHeaders.push_back(name);
            result.headers.emplace_back(std::move(name), std::move(value));
        }
        break;
    }
    case AuthKind::oauth2: {
        if (!auth.oauth2) break;
        const OAuth2Config& config = *auth.oauth2;
        const OAuth2Token* token = tokenFor(config);
        // Without settings or a token the request is built with no authorisation; it is not an
        // error.
        if (!token) break;
        // The ID token is used only when the settings ask for it and the token has one; otherwise
        // the access token stands in.
        const std::string& value = config.useIDToken && token->idToken ? *token->idToken : token->accessToken;
        if (config.placement == OAuth2TokenPlacement::query) {
            appendQueryItem(items, config.queryParamName.empty() ? std::string("access_token") : config.queryParamName,
                value, true);
        } else {
            std::string_view prefix = text::trimSpacesAndTabs(config.headerPrefix);
            // An empty prefix sends the bare token. Otherwise exactly one space separates them,
            // since the prefix was trimmed: "Bearer " and "abc" give "Bearer abc".
            result.headers.emplace_back("Authorization", prefix.empty() ? value : std::string(prefix) + " " + value);
            result.credentialHeaders.emplace_back("Authorization");
        }
        break;
    }
    }

    // 9. The final URL.
    if (items.empty()) {
        result.url = parsed->query() ? parsed->withQuery(std::nullopt).string() : parsed->string();
    } else {
        std::string query;
        std::size_t total = 0;
        for (const auto& item : items) total += item.size() + 1;
        query.reserve(total);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) query.push_back('&');
            query.append(items[i]);
        }
        result.url = parsed->withQuery(query).string();
    }

    // 10. Undefined variables: distinct, by code point.
    if (!undefined.empty()) {
        // std::unique drops only neighbouring duplicates, hence the sort. This check must follow
        // the last resolveCollecting call, or names would be missed, and it comes before the body
        // so that no file is read for a request that fails.
        std::sort(undefined.begin(), undefined.end());
        undefined.erase(std::unique(undefined.begin(), undefined.end()), undefined.end());
        throw RequestBuildError::unresolvedVariables(std::move(undefined));
    }

    // 11. Body and Content-Type.
    if (allowsBody(request.method)) {
        switch (request.body.kind) {
        case BodyKind::none: break;
        case BodyKind::json:
        case BodyKind::text:
        case BodyKind::xml: {
            std::string raw = resolver.resolve(request.body.raw, 0);
            result.body = raw;
            result.bodyText = std::move(raw);
            if (!hasContentType(result.headers))
                result.headers.emplace_back("Content-Type", std::string(contentType(request.body.kind).value_or("")));
            break;
        }
        case BodyKind::formURLEncoded: {
            Body b = formBody(request.body.form, resolver);
            result.body = std::move(b.bytes);
            result.bodyText = std::move(b.text);
            if (!hasContentType(result.headers))
                result.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
            break;
        }
        case BodyKind::multipart: {
            std::string boundary = newBoundary();
            Body b = multipartBody(request.body.form, resolver, boundary);
            result.body = std::move(b.bytes);
            result.bodyText = std::move(b.text);
            // The header must carry the very boundary the body was written with, or the receiver
            // cannot split the parts.
            result.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
            break;
        }
        }
    }
    return result;
}

} // namespace

ResolvedRequest resolve(const APIRequest& request, const APICollection* collection, const VariableResolver& resolver,
    OAuth2TokenCache* tokens) {
    // Declared outside the callback because build keeps the returned pointer after the callback
    // has ended; a local there would leave it dangling.
    std::optional<OAuth2Token> cached;
    return build(request, collection, resolver, [&](const OAuth2Config& config) -> const OAuth2Token* {
        if (!tokens) return nullptr;
        std::string key = resolved(config, resolver).cacheKey();  // before the cache's lock is taken
        cached = tokens->token(key);
        return cached ? &*cached : nullptr;
    });
}

ResolvedRequest resolveWithToken(const APIRequest& request, const APICollection* collection,
    const VariableResolver& resolver, const OAuth2Token* token) {
    // The settings are ignored and the same pointer is handed back, so the token must live until
    // this call returns.
    return build(request, collection, resolver, [token](const OAuth2Config&) { return token; });
}

} // namespace RequestBuilder

} // namespace dovremark
