/*
 * Turns a request into named lists of text lines and compares two requests through those lists.
 * The rendering in describe() feeds fields(), which drops the lists that match and hands the
 * others to diff(); summary() joins the names that remain. VersionArchive::revisions() runs the
 * same comparison over the stored workspaces to leave out neighbouring copies that render alike.
 * What the rendering omits or shortens is therefore invisible to every comparison here. Apart from
 * that archive walk, the functions keep no state and work on their arguments alone.
 */
#include "Store/RequestRevisions.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "Platform/Text/Text.h"

namespace dovremark {

namespace {

using Lines = std::vector<std::string>;

constexpr std::string_view bullets = "\u2022\u2022\u2022\u2022";
constexpr std::size_t revealedCharacters = 4;
constexpr std::size_t charactersBeforeRevealing = 12;

// The running hash is shifted before it is added, so the order of the mixed values counts: the
// same lines in another order generally hash differently.
std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9E3779B97F4A7C15ULL + (h << 12) + (h >> 4)); }

// Splits at every line feed, keeping empty pieces (a text ending in a line feed ends in an
// empty line; a carriage return stays at the end of its line).
void appendLines(Lines& out, std::string_view text) {
    for (auto line : text::split(text, '\n')) out.emplace_back(line);
}

// A secret other than a password: its last four characters show only on a long secret.
std::string masked(const std::string& secret) {
    if (secret.empty()) return "(empty)";
    // The number of bullets is fixed, so the output does not tell how long the secret is. With
    // twelve characters, four show and eight stay hidden; with eleven, none show.
    std::string out(bullets);
    if (text::characterCount(secret) >= charactersBeforeRevealing) out += text::lastCharacters(secret, revealedCharacters);
    return out;
}

std::string maskedPassword(const std::string& password) { return password.empty() ? "(empty)" : std::string(bullets); }

const char* onOff(bool on) { return on ? "on" : "off"; }

// A time-out as whole seconds, truncated toward zero; clamped to the 64-bit range, and 0 when
// it is not a number or infinite.
std::string wholeSeconds(double seconds) {
    if (!std::isfinite(seconds)) return "0";
    const double truncated = std::trunc(seconds);
    constexpr double upper = 9223372036854775808.0;  // 2^63
    // The range is checked before the cast because converting an out-of-range double to an integer
    // is undefined. 2^63 is exact as a double but one past the largest 64-bit value, hence >=
    // here; -2^63 itself fits, hence < below. For example, 2.9 gives "2" and 1e30 gives
    // "9223372036854775807".
    if (truncated >= upper) return std::to_string(std::numeric_limits<std::int64_t>::max());
    if (truncated < -upper) return std::to_string(std::numeric_limits<std::int64_t>::min());
    return std::to_string(static_cast<std::int64_t>(truncated));
}

void appendRows(Lines& out, const KeyValues& rows, std::string_view prefix = {}) {
    for (const KeyValue& row : rows) {
        // A blank row leaves no line, so adding or removing one does not count as a change.
        if (row.isBlank()) continue;
        std::string line(prefix);
        line += row.key;
        line += ": ";
        line += row.value;
        // The mark makes switching a row off a visible change: key "a" with value "1" goes from
        // "a: 1" to "a: 1  (off)".
        if (!row.enabled) line += "  (off)";
        out.push_back(std::move(line));
    }
}

Lines bodyLines(const RequestBody& body) {
    // The kind's label is the first line whatever the content, so the list is never empty, and the
    // same raw text under two kinds is told apart by this line.
    Lines out{std::string(label(body.kind))};
    switch (body.kind) {
    case BodyKind::none: break;
    case BodyKind::json:
    case BodyKind::text:
    case BodyKind::xml:
        if (!body.raw.empty()) appendLines(out, body.raw);
        break;
    case BodyKind::formURLEncoded:
    case BodyKind::multipart: appendRows(out, body.form); break;
    }
    return out;
}

void appendOAuth2Lines(Lines& out, const OAuth2Config& c) {
    out.push_back("Grant: " + std::string(rawValue(c.grant)));
    auto setting = [&out](std::string_view label, const std::string& value) {
        if (value.empty()) return;
        out.push_back(std::string(label) + ": " + value);
    };
    auto secret = [&](std::string_view label, const std::string& value, bool password) {
        // Tested before masking: masked() and maskedPassword() turn an empty value into "(empty)",
        // which setting() would no longer skip.
        if (value.empty()) return;
        setting(label, password ? maskedPassword(value) : masked(value));
    };
    setting("Auth URL", c.authURL);
    setting("Token URL", c.tokenURL);
    setting("Device auth URL", c.deviceAuthURL);
    setting("Client ID", c.clientID);
    secret("Client secret", c.clientSecret, false);
    setting("Scope", c.scope);
    setting("Redirect URI", c.redirectURI);
    setting("Username", c.username);
    secret("Password", c.password, true);
    secret("Refresh token", c.refreshToken, false);
    setting("Header prefix", c.headerPrefix);
    setting("Query parameter", c.queryParamName);
    out.push_back(std::string("PKCE: ") + onOff(c.usePKCE));
    out.push_back(std::string("Client auth: ") + (c.clientAuth == OAuth2ClientAuth::body ? "body" : "basicHeader"));
    out.push_back(std::string("Token in: ") + (c.placement == OAuth2TokenPlacement::query ? "query" : "header"));
    out.push_back(std::string("Use ID token: ") + onOff(c.useIDToken));
    appendRows(out, c.authParams, "Auth param ");
    appendRows(out, c.tokenParams, "Token param ");
}

Lines authLines(const Auth& auth) {
    Lines out{std::string(label(auth.kind))};
    switch (auth.kind) {
    case AuthKind::none:
    case AuthKind::inherit: break;
    case AuthKind::bearer: out.push_back("Token: " + masked(auth.token)); break;
    case AuthKind::basic:
        out.push_back("Username: " + auth.username);
        out.push_back("Password: " + maskedPassword(auth.password));
        break;
    case AuthKind::apiKey:
        out.push_back(auth.apiKeyName + " in " + std::string(rawValue(auth.apiKeyIn)) + ": " + masked(auth.apiKeyValue));
        break;
    case AuthKind::oauth2:
        // Without a configuration, the label stays the only line.
        if (auth.oauth2) appendOAuth2Lines(out, *auth.oauth2);
        break;
    }
    return out;
}

bool sameLines(const Lines& a, const Lines& b) {
    // Equal sizes are also what makes indexing b by a's positions valid below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!text::equal(a[i], b[i])) return false;
    return true;
}

} // namespace

std::size_t hashValue(const RequestRevision& r) { return mix(hashValue(r.version), hashValue(r.request)); }

namespace RequestDiff {

bool operator==(const Line& a, const Line& b) { return a.kind == b.kind && text::equal(a.text, b.text); }

bool operator==(const Field& a, const Field& b) { return text::equal(a.name, b.name) && a.lines == b.lines; }

// Has to agree with operator==: lines equal under text::equal may differ in bytes, so hashing the
// raw bytes could give equal lines different hashes.
std::size_t hashValue(const Line& l) { return mix(static_cast<std::size_t>(l.kind), text::hash(l.text)); }

std::size_t hashValue(const Field& f) {
    std::size_t h = text::hash(f.name);
    for (const Line& l : f.lines) h = mix(h, hashValue(l));
    return h;
}

// Each field gets an entry even when it has no lines, and the order is fixed: fields() pairs two
// renderings by index and relies on both.
std::vector<std::pair<std::string, Lines>> describe(const APIRequest& r) {
    std::vector<std::pair<std::string, Lines>> out;
    out.reserve(9);
    out.emplace_back("Name", Lines{r.name});
    out.emplace_back("Method", Lines{std::string(rawValue(r.method))});
    out.emplace_back("URL", Lines{r.url});
    Lines params;
    appendRows(params, r.query);
    out.emplace_back("Params", std::move(params));
    Lines headers;
    appendRows(headers, r.headers);
    out.emplace_back("Headers", std::move(headers));
    out.emplace_back("Body", bodyLines(r.body));
    out.emplace_back("Auth", authLines(r.auth));
    Lines docs;
    if (!r.notes.empty()) appendLines(docs, r.notes);
    out.emplace_back("Docs", std::move(docs));
    out.emplace_back("Settings",
        Lines{std::string("Follow redirects: ") + onOff(r.followRedirects), "Timeout: " + wholeSeconds(r.timeout) + " s"});
    return out;
}

std::vector<Line> diff(const Lines& a, const Lines& b, std::size_t limit) {
    std::vector<Line> out;
    // The table below has (n + 1) * (m + 1) four-byte cells, so its cost grows with the product of
    // the sizes: 1500 lines on each side already take about 9 MB. A side of exactly `limit` lines
    // is still matched.
    if (a.size() > limit || b.size() > limit) {
        out.reserve(a.size() + b.size());
        for (const auto& line : a) out.push_back(Line{Line::Kind::removed, line});
        for (const auto& line : b) out.push_back(Line{Line::Kind::added, line});
        return out;
    }
    // Lines become numbers once, by their canonical form, so the table compares integers.
    std::unordered_map<std::string, std::uint32_t> numbers;
    auto number = [&numbers](const std::string& line) {
        // The size is read before the insertion, so a new line gets the next free number, while a
        // repeated one keeps its first: "a", "b", "a" become 0, 1, 0.
        return numbers.emplace(text::nfc(line), static_cast<std::uint32_t>(numbers.size())).first->second;
    };
    std::vector<std::uint32_t> x(a.size()), y(b.size());
    for (std::size_t i = 0; i < a.size(); ++i) x[i] = number(a[i]);
    for (std::size_t j = 0; j < b.size(); ++j) y[j] = number(b[j]);

    const std::size_t n = a.size(), m = b.size(), width = m + 1;
    // L(i, j): the longest common subsequence of a from i and b from j.
    std::vector<std::uint32_t> table((n + 1) * width, 0);
    auto L = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * width + j]; };
    // Filled from the end, since each cell needs the row below and the cell to its right. The
    // extra last row and column stay 0, as nothing is common with an empty rest.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            L(i, j) = x[i] == y[j] ? L(i + 1, j + 1) + 1 : std::max(L(i + 1, j), L(i, j + 1));

    out.reserve(n + m);
    std::size_t i = 0, j = 0;
    // Walks forward along one longest match. For a = {x, y} and b = {y, z}, L(1, 0) = 1 beats L(0,
    // 1) = 0, so x is removed, y is the same, and z is added by the loops below. On a tie the
    // removal comes first.
    while (i < n && j < m) {
        if (x[i] == y[j]) {
            // The text comes from a; b's equivalent line may be spelled with other bytes.
            out.push_back(Line{Line::Kind::same, a[i]});
            ++i;
            ++j;
        } else if (L(i + 1, j) >= L(i, j + 1)) {
            out.push_back(Line{Line::Kind::removed, a[i++]});
        } else {
            out.push_back(Line{Line::Kind::added, b[j++]});
        }
    }
    // One side is used up by now, so at most one of these loops adds lines.
    for (; i < n; ++i) out.push_back(Line{Line::Kind::removed, a[i]});
    for (; j < m; ++j) out.push_back(Line{Line::Kind::added, b[j]});
    return out;
}

std::vector<Field> fields(const APIRequest& from, const APIRequest& to) {
    auto a = describe(from);
    auto b = describe(to);
    std::vector<Field> out;
    for (std::size_t k = 0; k < a.size(); ++k) {
        // Differences lost in rendering end here: time-outs of 30.2 and 30.9 both read "30 s", so
        // Settings is not reported.
        if (sameLines(a[k].second, b[k].second)) continue;
        out.push_back(Field{a[k].first, diff(a[k].second, b[k].second, lineLimit)});
    }
    return out;
}

std::string summary(const APIRequest& from, const APIRequest& to) {
    std::string out;
    for (const Field& f : fields(from, to)) {
        if (!out.empty()) out += ", ";
        out += f.name;
    }
    return out;
}

} // namespace RequestDiff

// Each copy is compared with the last one kept, not with all of them: copies A, A, B, A in list()
// order give A, B, A. A version that fails to load or lacks the request is passed over without
// ending a run, so A, missing, A gives one A.
std::vector<RequestRevision> VersionArchive::revisions(const UUID& requestID) const {
    std::vector<RequestRevision> kept;
    for (const WorkspaceVersion& version : list()) {
        std::optional<Workspace> workspace;
        try {
            workspace = load(version);
        } catch (const std::exception&) {
            continue;  // unreadable or undecodable: skipped
        }
        // Points into this round's workspace, which is destroyed at the end of the round; the
        // request must be copied into `kept` before then.
        const APIRequest* candidate = nullptr;
        for (const APICollection& c : workspace->collections)
            if ((candidate = Tree::firstRequestWithID(c.items, requestID))) break;
        if (!candidate) continue;
        if (!kept.empty() && RequestDiff::fields(*candidate, kept.back().request).empty()) continue;
        kept.push_back(RequestRevision{version, *candidate});
    }
    return kept;
}

} // namespace dovremark
