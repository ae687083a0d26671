/*
 * Turns a resolved request into source text by collecting lines or words and joining them.
 * generate picks the builder for the stored case, and nothing is kept between calls. The builders
 * lean on shared helpers: bodyString decides whether there is body text to write, while
 * stringLiteral and shellQuote keep request data from ending its quotes. Repeated header names are
 * merged for JavaScript, Node.js and Python, set and then added for Swift and Go, and written one
 * by one for curl and HTTPie. Only the curl builder writes multipart fields, which it reads back
 * from the bodyText summary.
 */
#include "Interchange/CodeGen.h"

#include <cctype>
#include <utility>
#include <vector>

#include "Platform/Text/Text.h"

namespace dovremark {

namespace {

// The order must match both the Case enumerators and allCases: rawValue indexes this table by
// enumerator value, and fromRawValue uses a position here to pick from allCases.
constexpr std::array<std::string_view, 7> displayNames{"cURL", "Swift (URLSession)", "JavaScript (fetch)",
    "Node.js (https)", "Python (requests)", "Go (net/http)", "HTTPie"};

// The separator goes only between lines, so the result has no trailing one; an empty list gives an
// empty string.
std::string join(const std::vector<std::string>& lines, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += separator;
        out += lines[i];
    }
    return out;
}

std::string methodName(const ResolvedRequest& r) { return std::string(rawValue(r.method)); }

// Headers for languages whose object literals keep one entry per name: a repeated name
// (ignoring case) becomes one entry at its first place, its values joined by ", ".
HeaderPairs mergedHeaders(const HeaderPairs& headers) {
    HeaderPairs out;
    // folded[i] is the case-folded name of out[i], so the two lists must grow together. "Accept:
    // a", "X: 1", "accept: b" become "Accept: a, b" and "X: 1", with the first spelling kept.
    std::vector<std::string> folded;
    for (const auto& [name, value] : headers) {
        auto key = text::foldCase(name);
        bool merged = false;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (folded[i] == key) {
                out[i].second += ", ";
                out[i].second += value;
                merged = true;
                break;
            }
        }
        if (!merged) {
            out.emplace_back(name, value);
            folded.push_back(std::move(key));
        }
    }
    return out;
}

// For each header, whether an earlier header has the same name ignoring case.
std::vector<bool> repeatedFlags(const HeaderPairs& headers) {
    // Names "Accept", "X", "accept" give false, false, true. Swift and Go use the flag to choose
    // between replacing a header and adding to it.
    std::vector<bool> flags;
    std::vector<std::string> seen;
    for (const auto& header : headers) {
        auto key = text::foldCase(header.first);
        bool repeated = false;
        for (const auto& s : seen) repeated = repeated || s == key;
        flags.push_back(repeated);
        if (!repeated) seen.push_back(std::move(key));
    }
    return flags;
}

// The "headers: {...}," lines of a JavaScript or Node.js options object; none without headers.
void headersBlock(std::vector<std::string>& lines, const HeaderPairs& all) {
    auto headers = mergedHeaders(all);
    if (headers.empty()) return;
    lines.push_back("  headers: {");
    // The comma after the last entry is valid in a JavaScript object literal, so the last line
    // needs no special case.
    for (const auto& [name, value] : headers)
        lines.push_back("    " + CodeGenerator::stringLiteral(name) + ": " + CodeGenerator::stringLiteral(value) + ",");
    lines.push_back("  },");
}

bool isHTTPScheme(std::string_view url) {
    auto colon = url.find(':');
    return colon != std::string_view::npos && text::equalIgnoringCase(url.substr(0, colon), "http");
}

// A summary line of a file field: key, "=<file ", name, ", ", digits, " bytes>".
std::optional<std::pair<std::string, std::string>> fileField(std::string_view line) {
    auto marker = line.find("=<file ");
    if (marker == std::string_view::npos) return std::nullopt;
    constexpr std::string_view tail = " bytes>";
    if (!line.ends_with(tail)) return std::nullopt;
    auto inner = line.substr(marker + 7, line.size() - tail.size() - marker - 7);
    // Searching from the end keeps a file name that itself holds ", " whole: "a, b.txt, 12" gives
    // "a, b.txt".
    auto comma = inner.rfind(", ");
    if (comma == std::string_view::npos) return std::nullopt;
    auto digits = inner.substr(comma + 2);
    // Needed because the digit loop below would accept an empty string.
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    return std::make_pair(std::string(line.substr(0, marker)), std::string(inner.substr(0, comma)));
}

} // namespace

std::optional<CodeGenerator> CodeGenerator::fromRawValue(std::string_view displayName) {
    for (std::size_t i = 0; i < displayNames.size(); ++i)
        if (displayNames[i] == displayName) return CodeGenerator(allCases[i]);
    return std::nullopt;
}

std::string_view CodeGenerator::rawValue() const { return displayNames[static_cast<std::size_t>(case_)]; }

std::string CodeGenerator::generate(const ResolvedRequest& request) const {
    switch (case_) {
    case Case::curl: return curl(request);
    case Case::swift: return swift(request);
    case Case::javascript: return javascript(request);
    case Case::node: return node(request);
    case Case::python: return python(request);
    case Case::go: return go(request);
    case Case::httpie: return httpie(request);
    }
    // Reached only if case_ holds a value outside the enum. With no default label in the switch,
    // compilers can warn when a new Case is not handled.
    return curl(request);
}

// ---- Helpers ----

std::optional<std::string> CodeGenerator::bodyString(const ResolvedRequest& r) {
    // A body that is present but empty comes back as an empty string, not as none, so callers
    // still write it, for example as --data-raw ''.
    if (!r.body) return std::nullopt;
    if (r.bodyKind == BodyKind::multipart) return std::nullopt;
    if (text::isValidUTF8(*r.body)) return *r.body;
    return r.bodyText;
}

// Works byte by byte. Bytes from 0x80 up are copied unchanged, so UTF-8 text stays readable in the
// snippet.
std::string CodeGenerator::stringLiteral(std::string_view s, char delimiter, ControlEscape controls) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() + 2);
    out += delimiter;
    for (char ch : s) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the c < 0x20 test
        // below; the unsigned value prevents that.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        // continue goes on to the next byte of the loop, so an escape written here is not handled
        // again below.
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\\': out += "\\\\"; continue;
        default: break;
        }
        // Only the quote in use as delimiter is escaped: it's between double quotes stays as it
        // is.
        if ((c == '"' || c == '\'') && ch == delimiter) {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            if (controls == ControlEscape::swift) {
                out += "\\u{";
                out += hex[c >> 4];
                out += hex[c & 15];
                out += '}';
            } else {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        } else {
            out += ch;
        }
    }
    out += delimiter;
    return out;
}

// Within apostrophes a POSIX shell takes every other character literally. An apostrophe closes the
// word, adds an escaped one and opens it again: it's becomes 'it'\''s'.
std::string CodeGenerator::shellQuote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

// ---- Command lines ----

std::string CodeGenerator::curl(const ResolvedRequest& r) {
    std::vector<std::string> parts;
    // curl waits for a body after "-X HEAD"; "-I" makes the HEAD request.
    if (r.method == HTTPMethod::head) parts.push_back("curl -I " + shellQuote(r.url));
    else parts.push_back("curl -X " + methodName(r) + " " + shellQuote(r.url));
    bool multipart = r.bodyKind == BodyKind::multipart;
    for (const auto& [name, value] : r.headers) {
        // curl writes its own multipart Content-Type for -F, with a boundary of its own; the
        // stored one would name a boundary that its body does not use.
        if (multipart && text::equalIgnoringCase(name, "content-type")) continue;
        // curl drops a header written "Name: " with nothing after it; "Name;" sends it empty.
        if (value.empty()) parts.push_back("  -H " + shellQuote(name + ";"));
        else parts.push_back("  -H " + shellQuote(name + ": " + value));
    }
    if (multipart && r.bodyText) {
        for (auto line : text::split(*r.bodyText, '\n')) {
            // Each summary entry ends in a line feed, so the split can leave an empty piece after
            // the last one.
            if (line.empty()) continue;
            if (auto file = fileField(line)) {
                parts.push_back("  -F " + shellQuote(file->first + "=@" + file->second));
                continue;
            }
            // -F reads a value that begins with "@" or "<" as a file to upload, takes a leading
            // double quote as quoting and ";type=" and the like as field options; --form-string
            // sends such a value as it stands.
            auto eq = line.find('=');
            auto value = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
            bool literal = !value.empty() && (value[0] == '@' || value[0] == '<' || value[0] == '"' ||
                                                 value.find(';') != std::string_view::npos);
            parts.push_back(std::string(literal ? "  --form-string " : "  -F ") + shellQuote(line));
        }
    } else if (auto body = bodyString(r)) {
        // --data-raw sends a leading "@" as text, where --data would read a file.
        parts.push_back("  --data-raw " + shellQuote(*body));
    }
    // Backslash and line feed continue the shell command, so the options form a single command.
    return join(parts, " \\\n");
}

std::string CodeGenerator::httpie(const ResolvedRequest& r) {
    std::vector<std::string> words{"http", methodName(r), shellQuote(r.url)};
    for (const auto& [name, value] : r.headers) {
        // "Name:" with nothing after it unsets a header in HTTPie; "Name;" sends it empty.
        // HTTPie reads ":=" and ":@" as other kinds of item; a backslash keeps the character.
        if (value.empty()) words.push_back(shellQuote(name + ";"));
        else if (value[0] == '=' || value[0] == '@') words.push_back(shellQuote(name + ":\\" + value));
        else words.push_back(shellQuote(name + ":" + value));
    }
    auto line = join(words, " ");
    // The body is an argument of printf and not its format, so percent signs and backslashes in it
    // are printed as they are, with no line feed added. HTTPie takes the piped text as the raw
    // request body.
    if (auto body = bodyString(r)) return "printf '%s' " + shellQuote(*body) + " | " + line;
    return line;
}

// ---- Programs ----

std::string CodeGenerator::swift(const ResolvedRequest& r) {
    auto lit = [](std::string_view s) { return stringLiteral(s, '"', ControlEscape::swift); };
    std::vector<std::string> lines{"import Foundation", "",
        "var request = URLRequest(url: URL(string: " + lit(r.url) + ")!)",
        "request.httpMethod = \"" + methodName(r) + "\""};
    auto repeated = repeatedFlags(r.headers);
    for (std::size_t i = 0; i < r.headers.size(); ++i) {
        const auto& [name, value] = r.headers[i];
        // setValue replaces what is stored under a name, so using it for a repeated header would
        // lose the earlier value; addValue appends.
        lines.push_back(std::string(repeated[i] ? "request.addValue(" : "request.setValue(") + lit(value) +
            ", forHTTPHeaderField: " + lit(name) + ")");
    }
    if (auto body = bodyString(r)) lines.push_back("request.httpBody = Data(" + lit(*body) + ".utf8)");
    lines.insert(lines.end(), {"", "let (data, response) = try await URLSession.shared.data(for: request)",
        "print((response as? HTTPURLResponse)?.statusCode ?? 0)", "print(String(decoding: data, as: UTF8.self))"});
    return join(lines, "\n");
}

std::string CodeGenerator::javascript(const ResolvedRequest& r) {
    // The options object is always opened, as it holds at least the method, so the closing "});"
    // below fits with or without headers and body.
    std::vector<std::string> lines{"const response = await fetch(" + stringLiteral(r.url) + ", {",
        "  method: \"" + methodName(r) + "\","};
    headersBlock(lines, r.headers);
    if (auto body = bodyString(r)) lines.push_back("  body: " + stringLiteral(*body) + ",");
    lines.insert(lines.end(), {"});", "console.log(response.status);", "console.log(await response.text());"});
    return join(lines, "\n");
}

std::string CodeGenerator::node(const ResolvedRequest& r) {
    // The https module refuses plain http URLs; those go through the http module.
    std::string module = isHTTPScheme(r.url) ? "http" : "https";
    std::vector<std::string> lines{"import " + module + " from \"node:" + module + "\";", "", "const options = {",
        "  method: \"" + methodName(r) + "\","};
    headersBlock(lines, r.headers);
    lines.insert(lines.end(), {"};", "", "const req = " + module + ".request(" + stringLiteral(r.url) +
        ", options, (res) => {", "  let body = \"\";", "  res.setEncoding(\"utf8\");",
        "  res.on(\"data\", (chunk) => (body += chunk));", "  res.on(\"end\", () => {",
        "    console.log(res.statusCode);", "    console.log(body);", "  });", "});", "",
        "req.on(\"error\", (err) => console.error(err));"});
    if (auto body = bodyString(r)) lines.push_back("req.write(" + stringLiteral(*body) + ");");
    // Written without a body too: Node.js does not finish a request until end is called, and write
    // has to come before it.
    lines.push_back("req.end();");
    return join(lines, "\n");
}

std::string CodeGenerator::python(const ResolvedRequest& r) {
    std::vector<std::string> lines{"import requests", "", "url = " + stringLiteral(r.url), "headers = {"};
    auto headers = mergedHeaders(r.headers);
    for (const auto& [name, value] : headers)
        lines.push_back("    " + stringLiteral(name) + ": " + stringLiteral(value) + ",");
    // Without headers a blank line stands between the braces. The dictionary is still defined,
    // since the call below passes headers in either case.
    if (headers.empty()) lines.emplace_back();
    lines.push_back("}");
    auto body = bodyString(r);
    // The body goes as its UTF-8 bytes: older requests releases send a text body as Latin-1.
    if (body) lines.push_back("data = " + stringLiteral(*body) + ".encode(\"utf-8\")");
    lines.emplace_back();
    // data is named only when the line that defines it was written.
    if (body) lines.push_back("response = requests.request(\"" + methodName(r) + "\", url, headers=headers, data=data)");
    else lines.push_back("response = requests.request(\"" + methodName(r) + "\", url, headers=headers)");
    lines.insert(lines.end(), {"print(response.status_code)", "print(response.text)"});
    return join(lines, "\n");
}

std::string CodeGenerator::go(const ResolvedRequest& r) {
    // Worked out first because the import list depends on it.
    auto body = bodyString(r);
    std::vector<std::string> lines{"package main", "", "import (", "\t\"fmt\"", "\t\"io\"", "\t\"net/http\""};
    // Go refuses to compile an unused import, and strings is needed only for the body reader.
    if (body) lines.push_back("\t\"strings\"");
    lines.insert(lines.end(), {")", "", "func main() {"});
    if (body) {
        lines.push_back("\tbody := strings.NewReader(" + stringLiteral(*body) + ")");
        lines.push_back("\treq, err := http.NewRequest(\"" + methodName(r) + "\", " + stringLiteral(r.url) + ", body)");
    } else {
        lines.push_back("\treq, err := http.NewRequest(\"" + methodName(r) + "\", " + stringLiteral(r.url) + ", nil)");
    }
    lines.insert(lines.end(), {"\tif err != nil {", "\t\tpanic(err)", "\t}"});
    auto repeated = repeatedFlags(r.headers);
    for (std::size_t i = 0; i < r.headers.size(); ++i) {
        const auto& [name, value] = r.headers[i];
        // Set replaces the values under a name and Add appends one, so the first header of a name
        // uses Set and later ones use Add.
        lines.push_back(std::string(repeated[i] ? "\treq.Header.Add(" : "\treq.Header.Set(") + stringLiteral(name) +
            ", " + stringLiteral(value) + ")");
    }
    lines.insert(lines.end(), {"", "\tres, err := http.DefaultClient.Do(req)", "\tif err != nil {", "\t\tpanic(err)",
        "\t}", "\tdefer res.Body.Close()", "\tdata, _ := io.ReadAll(res.Body)", "\tfmt.Println(res.StatusCode)",
        "\tfmt.Println(string(data))", "}"});
    return join(lines, "\n");
}

} // namespace dovremark
