/*
 * Splits a pasted curl command into shell-like words, then reads the options from left to right
 * and builds one request from what they gathered. The reading loop only collects data pieces,
 * headers, form rows and a URL candidate; the query, the body kind, the default method and the
 * name are worked out after it, because a later option can change each of them. The option table
 * decides which words are values to be skipped, so that a value is not mistaken for the URL. Text
 * that does not decode or parse is mostly kept as it was written; errors are thrown just for a
 * command without curl or without a URL.
 */
#include "Interchange/CurlParser.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "Platform/Text/Text.h"
#include "Platform/Text/URL.h"

namespace dovremark::CurlParser {

ParseError ParseError::notCurl() { return ParseError(Kind::notCurl, "That doesn't look like a curl command."); }
ParseError ParseError::missingURL() { return ParseError(Kind::missingURL, "No URL found in the curl command."); }

namespace {

// ---- Small text helpers ----

using text::hexDigitValue;

// Falls back to the text as given when it does not decode, so an import never loses a value over a
// stray "%".
std::string decodedOrSame(std::string_view s) {
    auto d = url::percentDecodeText(s);
    return d ? *d : std::string(s);
}

// A form body decodes "+" as a space, as the server that receives it does.
std::string formDecoded(std::string_view s) {
    // The "+" must be replaced before the escapes are decoded, or an escaped plus would turn into
    // a space too: "a%2Bb+c" becomes "a+b c". If decoding fails, the untouched input is returned,
    // pluses included.
    std::string plus(s);
    std::replace(plus.begin(), plus.end(), '+', ' ');
    auto d = url::percentDecodeText(plus);
    return d ? *d : std::string(s);
}

// Cut at the first separator only; empty pieces are dropped.
std::vector<std::string_view> piecesAtFirst(std::string_view s, char separator) {
    // The pieces are views into `s`, so the caller's text has to outlive them. "a=b=c" gives "a"
    // and "b=c".
    std::vector<std::string_view> pieces;
    auto at = s.find(separator);
    if (at == std::string_view::npos) {
        pieces.push_back(s);
    } else {
        pieces.push_back(s.substr(0, at));
        pieces.push_back(s.substr(at + 1));
    }
    // Dropping empty pieces means the count tells callers whether both sides had text: "X:" and
    // ":X" each give one piece, and "X:Y" gives two.
    std::vector<std::string_view> kept;
    for (auto p : pieces)
        if (!p.empty()) kept.push_back(p);
    return kept;
}

// The first remaining piece is the key, the second the value; a missing piece is empty.
std::pair<std::string, std::string> splitFirst(std::string_view s, char separator) {
    // A text with nothing before the separator puts its remainder in the key: "=x" and "x=" both
    // give the pair "x" and "".
    auto kept = piecesAtFirst(s, separator);
    std::pair<std::string, std::string> out;
    if (!kept.empty()) out.first = std::string(kept[0]);
    if (kept.size() > 1) out.second = std::string(kept[1]);
    return out;
}

// ---- URLs ----

// The parts of an absolute URL, as far as the import needs them. Strict like a URL components
// parser: a text with characters that a URL cannot hold, a malformed escape, a bad scheme or
// port does not parse.
struct URLParts {
    // Keeps the user name and port as written, unlike `host`, so that the URL can be put together
    // again from this field.
    std::string beforeQuery;             // scheme, authority and path
    std::optional<std::string> query;    // percent-encoded, without "?"
    std::optional<std::string> fragment; // without "#"
    std::string host;                    // without port or brackets
    std::string path;                    // percent-encoded
};

// Characters a URL can hold, and "%" only before two hexadecimal digits.
bool isURLText(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Refuses spaces, control characters, DEL and every non-ASCII byte; such text has to
        // arrive percent-encoded.
        if (c <= 0x20 || c >= 0x7F) return false;
        switch (c) {
        case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
            return false;
        default:
            break;
        }
        // The length test comes first and keeps both look-ups inside the text: in "a%4" the "%" is
        // at 1 and 1 + 2 reaches the size 3, so the text is refused.
        if (c == '%' && (i + 2 >= text.size() || hexDigitValue(text[i + 1]) < 0 || hexDigitValue(text[i + 2]) < 0))
            return false;
    }
    return true;
}

// The host of an authority as curl reads it, more loosely than a URL reference allows: the user
// name ends at the last "@" and may hold "@" itself, and any text in brackets is an address.
std::optional<std::string> authorityHost(std::string_view authority) {
    if (!isURLText(authority)) return std::nullopt;
    // Searching from the right makes "me@x@h:80" split into the user "me@x" and the rest "h:80".
    auto at = authority.rfind('@');
    auto hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (at != std::string_view::npos && authority.substr(0, at).find_first_of("[]") != std::string_view::npos)
        return std::nullopt;
    std::string_view host, port;
    // Bracketed addresses are read first because their own colons would otherwise be taken for the
    // port separator: "[::1]:80" gives the host "::1" and the port "80".
    if (hostPort.starts_with('[')) {
        auto close = hostPort.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = hostPort.substr(1, close - 1);
        auto after = hostPort.substr(close + 1);
        // After the closing bracket there may be nothing, or a colon and the port; other text
        // makes the authority invalid.
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        if (hostPort.find_first_of("[]") != std::string_view::npos) return std::nullopt;
        auto colon = hostPort.find(':');
        // Without a colon, `colon` is npos and the whole text is the host. With several, the cut
        // is at the first, so "a:b:c" has the port "b:c" and fails the digit check below.
        host = hostPort.substr(0, colon);
        if (colon != std::string_view::npos) port = hostPort.substr(colon + 1);
    }
    // An empty port passes, as in "host:", since there is no character to refuse.
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return std::string(host);
}

// The authority and the fragment are read here: curl takes more in them than a URL reference
// allows (see authorityHost; "[" and "]" in a fragment). The URL splitter reads the scheme, the
// path and the query of the rest, the authority left empty.
std::optional<URLParts> parseURL(std::string_view text) {
    auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    const std::size_t authorityStart = schemeEnd + 3;
    // The min turns npos into the text's size, so a URL that ends with its authority needs no case
    // of its own; `hash` below works the same way.
    const std::size_t authorityEnd = std::min(text.find_first_of("/?#", authorityStart), text.size());
    const std::size_t hash = std::min(text.find('#', authorityEnd), text.size());

    URLParts parts;
    if (hash < text.size()) {
        auto fragment = text.substr(hash + 1);
        // The fragment starts after the first "#", so a second one in it makes the whole URL
        // invalid.
        if (fragment.find('#') != std::string_view::npos || !isURLText(fragment)) return std::nullopt;
        parts.fragment = std::string(fragment);
    }
    auto host = authorityHost(text.substr(authorityStart, authorityEnd - authorityStart));
    if (!host) return std::nullopt;
    parts.host = std::move(*host);

    std::string rest(text.substr(0, authorityStart));
    rest.append(text.substr(authorityEnd, hash - authorityEnd));
    auto url = URL::parse(rest);
    // The scheme has to fill all the text before "://". Otherwise a "://" found further along
    // could be taken for the start of the authority, and the offsets worked out above would be
    // wrong.
    if (!url || !url->hasAuthority() || url->scheme().size() != schemeEnd) return std::nullopt;
    parts.path = std::string(url->path());
    if (auto query = url->query()) parts.query = std::string(*query);
    // The authority comes from the original text because the splitter never saw it; only the path
    // is taken from the splitter.
    parts.beforeQuery = std::string(text.substr(0, authorityEnd)) + parts.path;
    return parts;
}

// The decoded path the way a platform URL reports it: escapes decoded, a trailing "/" dropped
// unless the path is "/" alone.
std::string displayPath(const std::string& path) {
    // Decoding comes before the trimming, so an escaped slash at the end is dropped as well:
    // "/a/b%2F" becomes "/a/b". Several trailing slashes all go, and an empty path stays empty.
    std::string p = decodedOrSame(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// ---- Option table ----

const std::unordered_set<std::string_view>& valueOptions() {
    // Every option of curl that reads the next word as its value.
    static const std::unordered_set<std::string_view> set{
        "--abstract-unix-socket", "--alt-svc", "--aws-sigv4", "--cacert", "--capath", "-E", "--cert",
        "--cert-type", "--ciphers", "-K", "--config", "--connect-timeout", "--connect-to", "-C",
        "--continue-at", "-b", "--cookie", "-c", "--cookie-jar", "--create-file-mode", "--crlfile", "--curves",
        "-d", "--data", "--data-ascii", "--data-binary", "--data-raw", "--data-urlencode", "--delegation",
        "--dns-interface", "--dns-ipv4-addr", "--dns-ipv6-addr", "--dns-servers", "--doh-url", "-D",
        "--dump-header", "--ech", "--egd-file", "--engine", "--etag-compare", "--etag-save",
        "--expect100-timeout", "-F", "--form", "--form-string", "--ftp-account", "--ftp-alternative-to-user",
        "--ftp-method", "-P", "--ftp-port", "--ftp-ssl-ccc-mode", "--haproxy-clientip",
        "--happy-eyeballs-timeout-ms", "-H", "--header", "-h", "--help", "--hostpubmd5", "--hostpubsha256",
        "--hsts", "--interface", "--ip-tos", "--json", "--keepalive-cnt", "--keepalive-time", "--key",
        "--key-type", "--knownhosts", "--krb", "--libcurl", "--limit-rate", "--local-port", "--login-options",
        "--mail-auth", "--mail-from", "--mail-rcpt", "--max-filesize", "--max-redirs", "-m", "--max-time",
        "--netrc-file", "--noproxy", "--oauth2-bearer", "-o", "--output", "--output-dir", "--parallel-host",
        "--parallel-max", "--parallel-max-host", "--pass", "--pinnedpubkey", "--preproxy", "--proto",
        "--proto-default", "--proto-redir", "-x", "--proxy", "--proxy-cacert", "--proxy-capath",
        "--proxy-cert", "--proxy-cert-type", "--proxy-ciphers", "--proxy-crlfile", "--proxy-header",
        "--proxy-key", "--proxy-key-type", "--proxy-pass", "--proxy-pinnedpubkey", "--proxy-service-name",
        "--proxy-tls13-ciphers", "--proxy-tlsauthtype", "--proxy-tlspassword", "--proxy-tlsuser", "-U",
        "--proxy-user", "--proxy1.0", "--pubkey", "-Q", "--quote", "--random-file", "-r", "--range", "--rate",
        "-e", "--referer", "-X", "--request", "--request-target", "--resolve", "--retry", "--retry-delay",
        "--retry-max-time", "--sasl-authzid", "--service-name", "--sigalgs", "--socks4", "--socks4a",
        "--socks5", "--socks5-gssapi-service", "--socks5-hostname", "-Y", "--speed-limit", "-y",
        "--speed-time", "--ssl-sessions", "--stderr", "-t", "--telnet-option", "--tftp-blksize", "-z",
        "--time-cond", "--tls-max", "--tls13-ciphers", "--tlsauthtype", "--tlspassword", "--tlsuser",
        "--trace", "--trace-ascii", "--trace-config", "--unix-socket", "-T", "--upload-file",
        "--upload-flags", "--url", "--url-query", "-u", "--user", "-A", "--user-agent", "--variable",
        "--vlan-priority", "-w", "--write-out"};
    // The set is built on the first call and shared by later ones. Its views point at string
    // literals, which last as long as the program; an entry made from a temporary string would
    // dangle.
    return set;
}

// curl's URL escape: letters, digits and "-._~" stay, every other byte becomes %XX.
std::string curlEscape(std::string_view s) {
    // Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. "a b&c" becomes
    // "a%20b%26c". The bytes are read as unsigned because std::isalnum is undefined for negative
    // values.
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
        else url::appendPercentEscaped(out, c);
    }
    return out;
}

// What --data-urlencode contributes: "name=content" gives name=escaped content, "content" and
// "=content" the escaped content; "@file" and "name@file" (a file we never read) give an
// empty content. Like curl, an "=" anywhere wins over an "@", so "a@b=c" is the name "a@b".
std::string urlencodedPiece(std::string_view value) {
    auto sep = value.find('=');
    // The "@" is looked for only when there is no "=", which is what gives "=" its precedence.
    if (sep == std::string_view::npos) sep = value.find('@');
    if (sep != std::string_view::npos && value[sep] == '@') {
        auto name = value.substr(0, sep);
        return name.empty() ? std::string() : std::string(name) + "=";
    }
    if (sep == std::string_view::npos) return curlEscape(value);
    // Only the content is escaped; the name goes through as typed, so "q=a b" gives "q=a%20b".
    auto name = value.substr(0, sep);
    auto content = curlEscape(value.substr(sep + 1));
    return name.empty() ? content : std::string(name) + "=" + content;
}

bool containsIgnoringASCIICase(std::string_view haystack, std::string_view needle) {
    return text::lowercased(haystack).find(text::lowercased(needle)) != std::string::npos;
}

KeyValue row(std::string key, std::string value) { return KeyValue::make(std::move(key), std::move(value), true); }

// ---- ANSI-C quoting ($'...') ----

char32_t controlOf(char c) {
    // "?" needs its own case, since the mask would turn 0x3F into 0x1F instead of DEL. For letters
    // the mask gives the control code in either case: "A" is 0x41 and gives 1. "@" gives 0, which
    // ends the section like any other NUL.
    if (c == '?') return 0x7F;
    return static_cast<char32_t>(std::toupper(static_cast<unsigned char>(c)) & 0x1F);
}

// Reads one $'...' section starting after its opening apostrophe; appends the decoded bytes
// to `word` and returns the index after the closing apostrophe (or the end).
std::size_t readANSIC(const std::string& s, std::size_t i, std::string& word) {
    // Once set, output stops but reading goes on, so the closing apostrophe is still found and the
    // text after it is read with the right quoting. The flag belongs to this section alone:
    // $'a\0b'c gives "ac".
    bool ended = false;  // a NUL ends what bash keeps of the section
    auto put = [&](char32_t c) {
        if (c == 0) ended = true;
        if (ended) return;
        // Surrogates and values past the Unicode range have no valid UTF-8 form, so U+FFFD takes
        // their place.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        text::appendUTF8(word, c);
    };
    // Hexadecimal and octal escapes name raw bytes, not code points. Two of them can form one
    // character, as "\xC3\xA9" does for U+00E9; `put` would encode each as a character of its own.
    auto putByte = [&](unsigned value) {
        if (value == 0) ended = true;
        if (!ended) word += static_cast<char>(value & 0xFF);
    };
    while (i < s.size()) {
        char c = s[i];
        if (c == '\'') return i + 1;
        if (c != '\\') {
            if (!ended) word += c;
            ++i;
            continue;
        }
        if (i + 1 >= s.size()) {
            if (!ended) word += '\\';
            return i + 1;
        }
        char e = s[i + 1];
        // From here `i` is just past the escape letter, and the cases that read more characters
        // move it on themselves.
        i += 2;
        switch (e) {
        case 'a': put(0x07); break;
        case 'b': put(0x08); break;
        case 'e': case 'E': put(0x1B); break;
        case 'f': put(0x0C); break;
        case 'n': put(0x0A); break;
        case 'r': put(0x0D); break;
        case 't': put(0x09); break;
        case 'v': put(0x0B); break;
        case '\\': put('\\'); break;
        case '\'': put('\''); break;
        case '"': put('"'); break;
        case '?': put('?'); break;
        case 'c':
            if (i < s.size()) {
                put(controlOf(s[i]));
                ++i;
            } else if (!ended) {
                word += "\\c";
            }
            break;
        // Takes at most two digits, so "\x414" is "A" followed by a plain "4". With no digit at
        // all the escape stays as written.
        case 'x': {
            unsigned value = 0;
            int n = 0;
            while (n < 2 && i < s.size() && hexDigitValue(s[i]) >= 0) value = value * 16 + static_cast<unsigned>(hexDigitValue(s[i++])), ++n;
            if (n == 0) {
                if (!ended) word += "\\x";
            } else {
                putByte(value);
            }
            break;
        }
        case 'u': case 'U': {
            int maxDigits = e == 'u' ? 4 : 8;
            std::uint64_t value = 0;
            int n = 0;
            while (n < maxDigits && i < s.size() && hexDigitValue(s[i]) >= 0) value = value * 16 + static_cast<unsigned>(hexDigitValue(s[i++])), ++n;
            if (n == 0) {
                if (!ended) word += '\\', word += e;
            } else {
                put(value > 0x10FFFF ? char32_t(0xFFFD) : static_cast<char32_t>(value));
            }
            break;
        }
        default:
            // `e` is already the first octal digit, so at most two more follow: "\101" is 64 + 1 =
            // 65, "A".
            if (e >= '0' && e <= '7') {
                unsigned value = static_cast<unsigned>(e - '0');
                int n = 1;
                while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') value = value * 8 + static_cast<unsigned>(s[i++] - '0'), ++n;
                putByte(value);
            } else if (!ended) {
                word += e;  // any other escaped character stands for itself
            }
            break;
        }
    }
    // Reached when the closing apostrophe is absent; the section then runs to the end of the text.
    return i;
}

} // namespace

// Looks for the exact option first. For "--expand-data" it drops the nine characters of the prefix
// and looks up "--data"; since "--" is put back, only long names can match that way.
bool takesValue(std::string_view option) {
    if (valueOptions().count(option)) return true;
    // curl 8 accepts "--expand-" in front of any option that takes a value.
    if (option.starts_with("--expand-")) return valueOptions().count(std::string("--") + std::string(option.substr(9))) > 0;
    return false;
}

namespace {

// A bundle of short options such as "-sSo": curl reads the letters in turn, and the first
// letter that takes a value takes the rest of the word, or the next word when it is the
// last letter. True when the bundle takes the next word that way.
bool bundleTakesNextWord(std::string_view word) {
    // Two-letter options are left to the table and long options are ruled out by their second "-",
    // so only words such as "-sSo" go on.
    if (word.size() < 3 || word[0] != '-' || word[1] == '-') return false;
    for (std::size_t i = 1; i < word.size(); ++i) {
        const char letter[] = {'-', word[i]};
        // The first letter that takes a value settles the answer. In "-sSo" that is "o" at index
        // 3, the last letter, so the next word is the value. In "-ofile" it is "o" at index 1, and
        // its value is already in the word.
        if (valueOptions().count(std::string_view(letter, 2))) return i + 1 == word.size();
    }
    return false;
}

} // namespace

// ---- Word splitting ----

std::vector<std::string> tokenize(std::string_view command) {
    std::string s;
    s.reserve(command.size());
    // Line continuations: backslash CR LF first, then backslash LF.
    for (std::size_t i = 0; i < command.size(); ++i) {
        // Needs its own pass: left alone, the backslash would escape the CR, and the word splitter
        // would produce a stray word holding just that character.
        if (command[i] == '\\' && i + 2 < command.size() && command[i + 1] == '\r' && command[i + 2] == '\n') {
            s += ' ';
            i += 2;
        } else {
            s += command[i];
        }
    }
    std::string t;
    t.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') {
            t += ' ';
            ++i;
        } else {
            t += s[i];
        }
    }
    // Drops the shell prompt of a copied line, so "$ curl ..." starts with curl. Only the very
    // first character is looked at.
    if (!t.empty() && t[0] == '$') t.erase(0, 1);

    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word at all: -d '' must yield an empty word, or the
    // option would take the following word as its value.
    bool started = false;
    // Bytes of $'...' sections may form ill-formed UTF-8; such words are repaired at the end.
    bool needsRepair = false;
    auto finish = [&] {
        if (started) words.push_back(needsRepair ? text::repairUTF8(word) : word);
        word.clear();
        started = false;
        needsRepair = false;
    };
    std::size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        if (c == '\'') {
            started = true;
            // The "$" was added to the word as a plain character before the apostrophe was seen,
            // so it is taken back before the section is decoded.
            if (!word.empty() && word.back() == '$') {
                word.pop_back();
                i = readANSIC(t, i + 1, word);
                needsRepair = true;
                continue;
            }
            auto close = t.find('\'', i + 1);
            // An apostrophe that is never closed takes the rest of the command as its text.
            if (close == std::string::npos) {
                word.append(t, i + 1, std::string::npos);
                i = t.size();
            } else {
                word.append(t, i + 1, close - i - 1);
                i = close + 1;
            }
            continue;
        }
        if (c == '"') {
            started = true;
            ++i;
            while (i < t.size() && t[i] != '"') {
                if (t[i] == '\\') {
                    if (i + 1 >= t.size()) {
                        word += '\\';
                        ++i;
                        continue;
                    }
                    char n = t[i + 1];
                    // Inside double quotes a backslash escapes only these four characters. Before
                    // others it stays in the word, so the "\n" of a quoted JSON body reaches the
                    // body as two characters.
                    if (n == '"' || n == '\\' || n == '$' || n == '`') {
                        word += n;
                    } else {
                        word += '\\';
                        word += n;
                    }
                    i += 2;
                    continue;
                }
                word += t[i++];
            }
            if (i < t.size()) ++i;  // closing quote
            continue;
        }
        if (c == '\\') {
            // Outside quotes the next character is taken literally, even a space or a quote. A
            // lone backslash at the very end adds nothing.
            if (i + 1 < t.size()) {
                word += t[i + 1];
                started = true;
            }
            i += 2;
            continue;
        }
        // Only unquoted whitespace ends a word, so neighbouring sections join: a'b'"c" is the one
        // word "abc".
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            finish();
            ++i;
            continue;
        }
        word += c;
        started = true;
        ++i;
    }
    finish();
    return words;
}

// ---- Reading the command ----

APIRequest parse(std::string_view command) {
    auto words = tokenize(command);
    if (words.empty()) throw ParseError::notCurl();
    std::size_t first;
    // A path such as "/usr/bin/curl" counts only as the first word. Further along, as after
    // "sudo", the word has to be exactly "curl", and what stands before it is ignored.
    if (words[0] == "curl" || words[0].ends_with("/curl")) {
        first = 1;
    } else {
        auto it = std::find(words.begin(), words.end(), "curl");
        if (it == words.end()) throw ParseError::notCurl();
        first = static_cast<std::size_t>(it - words.begin()) + 1;
    }

    APIRequest request = APIRequest::make("Imported from cURL");

    // Pieces are only collected here. Whether they become a query or a body, and of what kind,
    // depends on -G, -F and the Content-Type, which may come later in the command.
    std::vector<std::string> data;
    std::vector<KeyValue> headers;
    std::vector<KeyValue> form;
    bool isForm = false;
    bool getMode = false;
    bool explicitMethod = false;
    std::optional<std::string> urlCandidate;

    for (std::size_t i = first; i < words.size(); ++i) {
        const std::string& w = words[i];
        bool hasNext = i + 1 < words.size();
        // Moves the loop on by one word, so it may be called only when `hasNext` is true, and once
        // per option. `w` still refers to the option afterwards, because `words` is not changed.
        auto next = [&]() -> const std::string& { return words[++i]; };

        if (w == "-X" || w == "--request") {
            if (!hasNext) continue;
            // The value is used up even when it is not a known method; the method then stays as it
            // was and does not count as explicit.
            if (auto method = fromRawValue<HTTPMethod>(text::uppercased(next()))) {
                request.method = *method;
                explicitMethod = true;
            }
        } else if (w == "-H" || w == "--header") {
            if (!hasNext) continue;
            // Cutting at the first colon keeps later ones in the value: "X-Time: 10:30" gives
            // "10:30" after trimming.
            auto pieces = piecesAtFirst(next(), ':');
            if (pieces.size() == 2) {
                headers.push_back(row(std::string(text::trimSpacesAndTabs(pieces[0])),
                    std::string(text::trimSpacesAndTabs(pieces[1]))));
            } else if (pieces.size() == 1) {
                // Follows curl's two special forms: "X-Empty;" sends the header with an empty
                // value, while "Accept:" only removes a default header and so adds no row.
                std::string name(text::trimSpacesAndTabs(pieces[0]));
                if (!name.empty() && name.back() == ';') {
                    name.pop_back();
                    headers.push_back(row(name, ""));
                }
            }
        } else if (w == "-d" || w == "--data" || w == "--data-raw" || w == "--data-binary" || w == "--data-ascii" ||
                   w == "--data-urlencode" || w == "--json") {
            if (!hasNext) continue;
            const std::string& value = next();
            if (w == "--data-urlencode") {
                data.push_back(urlencodedPiece(value));
            } else if (w != "--data-raw" && !value.empty() && value[0] == '@') {
                // "@file" names a file that is not read, so an empty piece stands for it. The
                // piece still counts as data, so the request gets a body and the POST default.
                // --data-raw takes the "@" literally and goes to the branch below.
                data.emplace_back();
            } else {
                data.push_back(value);
            }
            // This row is what makes the body step below choose JSON, even for text that does not
            // start with a brace; that step then removes it again.
            if (w == "--json") headers.push_back(row("Content-Type", "application/json"));
        } else if (w == "-F" || w == "--form") {
            if (!hasNext) continue;
            auto [key, value] = splitFirst(next(), '=');
            form.push_back(row(key, value));
            isForm = true;
        } else if (w == "-u" || w == "--user") {
            if (!hasNext) continue;
            // Only the first colon separates, so "me:a:b" gives the user name "me" and the
            // password "a:b".
            auto [user, password] = splitFirst(next(), ':');
            Auth auth = Auth::requestDefault();
            auth.kind = AuthKind::basic;
            auth.username = user;
            auth.password = password;
            request.auth = auth;
        } else if (w == "-A" || w == "--user-agent") {
            if (hasNext) headers.push_back(row("User-Agent", next()));
        } else if (w == "-b" || w == "--cookie") {
            if (hasNext) headers.push_back(row("Cookie", next()));
        } else if (w == "-e" || w == "--referer") {
            if (hasNext) headers.push_back(row("Referer", next()));
        } else if (w == "--url") {
            // Replaces any URL seen so far, and a later bare word cannot displace it. As the last
            // word, without a value, the option clears the candidate.
            if (hasNext) urlCandidate = next();
            else urlCandidate.reset();
        } else if (w == "-L" || w == "--location") {
            request.followRedirects = true;
        } else if (w == "-I" || w == "--head") {
            request.method = HTTPMethod::head;
            explicitMethod = true;
        } else if (w == "-G" || w == "--get") {
            // Marked as explicit so the POST default stays off. `getMode` is kept apart from the
            // method: with "-G -X POST" the method is POST and the data still goes into the query.
            request.method = HTTPMethod::get;
            explicitMethod = true;
            getMode = true;
        } else if (w.size() >= 2 && w[0] == '-') {
            if ((takesValue(w) || bundleTakesNextWord(w)) && hasNext) ++i;  // a value we do not use
        } else if (!urlCandidate) {
            urlCandidate = w;
        }
    }

    if (!urlCandidate) throw ParseError::missingURL();

    // URL and its query rows.
    std::string url(*urlCandidate);
    // Quotes can outlast the word splitting, for example when they were escaped, and they would
    // keep the URL from parsing.
    auto isQuote = [](char c) { return c == '\'' || c == '"'; };
    while (!url.empty() && isQuote(url.front())) url.erase(0, 1);
    while (!url.empty() && isQuote(url.back())) url.pop_back();
    // parseURL refuses a text without "://", so a bare "h.com/p" needs a scheme before the query
    // can be split off.
    if (url.find("://") == std::string::npos) url = "https://" + url;
    std::vector<KeyValue> query;
    if (auto parts = parseURL(url); parts && parts->query && !parts->query->empty()) {
        for (auto piece : text::split(*parts->query, '&')) {
            // Splits at the "=" directly, not with splitFirst, so an empty name stays empty: "=x"
            // gives "" and "x". In a URL's query a "+" stays a plus; only form bodies turn it into
            // a space.
            auto eq = piece.find('=');
            std::string name = decodedOrSame(piece.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : decodedOrSame(piece.substr(eq + 1));
            query.push_back(row(std::move(name), std::move(value)));
        }
        url = parts->beforeQuery + (parts->fragment ? "#" + *parts->fragment : std::string());
    }

    // Body.
    bool hasBody = false;
    // Form fields win over data: when both were given, the data pieces are not used.
    if (isForm) {
        request.body.kind = BodyKind::multipart;
        request.body.form = KeyValues(form);
        hasBody = true;
    } else if (!data.empty() && getMode) {
        // -G: the data goes into the query, the way curl appends it to the URL.
        for (const auto& piece : data) {
            for (auto pair : text::split(piece, '&')) {
                if (pair.empty()) continue;
                auto [key, value] = splitFirst(pair, '=');
                // Rows hold decoded text, so a piece escaped by --data-urlencode is turned back
                // here: "q=a%20b" gives the value "a b". `hasBody` stays false in this branch.
                query.push_back(row(decodedOrSame(key), decodedOrSame(value)));
            }
        }
    } else if (!data.empty()) {
        hasBody = true;
        std::string body;
        for (std::size_t d = 0; d < data.size(); ++d) {
            // Repeated data options are joined as curl joins them: -d a=1 -d b=2 gives "a=1&b=2".
            if (d) body += '&';
            body += data[d];
        }
        auto isContentType = [](const KeyValue& h) { return text::equalIgnoringCase(h.key, "Content-Type"); };
        auto ct = std::find_if(headers.begin(), headers.end(), isContentType);
        bool explicitType = ct != headers.end();
        std::string contentType = explicitType ? text::lowercased(ct->value) : std::string();
        auto trimmed = text::trimSpacesAndTabs(body);
        // JSON is tested before the form type, and a body that starts with a brace or bracket
        // counts as JSON whatever its Content-Type says. The trimmed text serves only this test;
        // the body is stored as written.
        if (contentType.find("json") != std::string::npos || trimmed.starts_with("{") || trimmed.starts_with("[")) {
            request.body.kind = BodyKind::json;
            request.body.raw = body;
            // Only a Content-Type that names JSON is dropped, as the body kind already tells it.
            // Another one, such as "text/plain" over a body that looks like JSON, stays in the
            // headers.
            std::erase_if(headers, [&](const KeyValue& h) {
                return isContentType(h) && containsIgnoringASCIICase(h.value, "json");
            });
        } else if (contentType.find("x-www-form-urlencoded") != std::string::npos ||
                   (!explicitType && body.find('=') != std::string::npos && body.find(' ') == std::string::npos)) {
            // Reached by an explicit form type or, without any Content-Type, by a guess: "a=1&b=2"
            // is a form, while "a = 1" has spaces and becomes text.
            request.body.kind = BodyKind::formURLEncoded;
            std::vector<KeyValue> rows;
            // The body is split before it is decoded, so an escaped "&" or "=" inside a value does
            // not cut it: "q=a%26b" is one row with the value "a&b".
            for (auto piece : text::split(body, '&')) {
                if (piece.empty()) continue;
                auto [key, value] = splitFirst(piece, '=');
                rows.push_back(row(formDecoded(key), formDecoded(value)));
            }
            request.body.form = KeyValues(rows);
            std::erase_if(headers, isContentType);
        } else {
            // Takes what is left, including the empty body of a lone "@file"; the headers keep
            // their Content-Type.
            request.body.kind = BodyKind::text;
            request.body.raw = body;
        }
    }
    // Like curl, a body makes the request a POST unless -X, -I or -G has set the method.
    if (hasBody && !explicitMethod) request.method = HTTPMethod::post;

    request.url = url;
    request.query = KeyValues(query);
    request.headers = KeyValues(headers);

    // Parses again because the URL may have lost its query above. The method has to be final by
    // now, as the name starts with it, for example "GET h.com/v1/users". Without a host the name
    // given at the start stays.
    if (auto parts = parseURL(url); parts && !parts->host.empty())
        request.name = std::string(rawValue(request.method)) + " " + parts->host + displayPath(parts->path);
    return request;
}

} // namespace dovremark::CurlParser
