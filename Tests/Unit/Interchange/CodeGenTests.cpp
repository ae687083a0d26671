/*
 * Pins down, as text, the snippets that CodeGenerator writes for a resolved HTTP request in seven
 * command-line or programming-language forms. Requests are built by the small helpers at the top,
 * passed through gen, and the result is compared whole or searched for a telling fragment; the
 * snippets themselves are not run. Whole comparisons fix layout and line order, so a change of
 * spacing in the generator shows up here too. The later tests cover what differs between targets:
 * repeated headers, empty or non-UTF-8 bodies and control characters. No state is shared between
 * tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "Interchange/CodeGen.h"

using namespace dovremark;
using C = CodeGenerator::Case;

namespace {

// Fills both body and bodyText from the same string, so a test that needs the raw bytes and the
// readable text to differ must change one of them afterwards.
ResolvedRequest request(HTTPMethod method, std::string url, HeaderPairs headers = {},
    std::optional<std::string> body = std::nullopt, BodyKind kind = BodyKind::none) {
    ResolvedRequest r;
    r.method = method;
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.body = body;
    r.bodyText = body;
    // The test is whether the optional holds a value, not whether the text is empty. So
    // std::string() with the default kind becomes json, an explicit text or multipart is kept, and
    // without a body the given kind passes through unchanged.
    r.bodyKind = body ? (kind == BodyKind::none ? BodyKind::json : kind) : kind;
    return r;
}

std::string gen(C c, const ResolvedRequest& r) { return CodeGenerator(c).generate(r); }

// The apostrophe in the header and the double quotes in the body make this one request exercise
// both quoting styles: shell words must escape the first, double-quoted program literals the
// second.
ResolvedRequest postJSON() {
    return request(HTTPMethod::post, "https://api.example.com/items?q=1",
        {{"Content-Type", "application/json"}, {"X-Note", "it's"}}, std::string("{\"a\":\"b\"}"));
}

} // namespace

TEST(CodeGenerator, NamesAndCases) {
    std::vector<std::string> names;
    for (auto c : CodeGenerator::allCases) names.emplace_back(CodeGenerator(c).rawValue());
    // The order counts as well as the spelling, because the names are collected in the order of
    // allCases.
    EXPECT_EQ(names, (std::vector<std::string>{"cURL", "Swift (URLSession)", "JavaScript (fetch)", "Node.js (https)",
                         "Python (requests)", "Go (net/http)", "HTTPie"}));
    EXPECT_EQ(CodeGenerator::fromRawValue("cURL"), CodeGenerator(C::curl));
    EXPECT_EQ(CodeGenerator::fromRawValue("HTTPie"), CodeGenerator(C::httpie));
    // Lookup is exact: a different letter case, a trailing space or an empty name gives no
    // generator.
    EXPECT_FALSE(CodeGenerator::fromRawValue("curl"));
    EXPECT_FALSE(CodeGenerator::fromRawValue("cURL "));
    EXPECT_FALSE(CodeGenerator::fromRawValue(""));
    EXPECT_EQ(CodeGenerator(C::go).id(), "Go (net/http)");
    // Building the set needs a hash and equality for CodeGenerator, and a size of 7 shows that no
    // two cases compare equal.
    std::unordered_set<CodeGenerator> set(CodeGenerator::allCases.begin(), CodeGenerator::allCases.end());
    EXPECT_EQ(set.size(), 7u);
}

TEST(CodeGenerator, Helpers) {
    // Only the quote that delimits the literal is escaped. With the default double quote the
    // apostrophe stays bare; with an apostrophe as delimiter, in the next check, it is the other
    // way round.
    EXPECT_EQ(CodeGenerator::stringLiteral("a\tb\nc\rd\\e\"f'g"), R"("a\tb\nc\rd\\e\"f'g")");
    EXPECT_EQ(CodeGenerator::stringLiteral("it's \"q\"", '\''), R"('it\'s "q"')");
    // Control characters, 0x7F included, become four-digit escapes, while the two bytes C3 A9 pass
    // through as the UTF-8 letter they form.
    EXPECT_EQ(CodeGenerator::stringLiteral("\x01\x1b\x7f\xc3\xa9"), R"("\u0001\u001B\u007Fé")");
    EXPECT_EQ(CodeGenerator::stringLiteral("\x01", '"', CodeGenerator::ControlEscape::swift), R"("\u{01}")");
    // Nothing can be escaped inside single quotes in a shell, so the word is closed, an escaped
    // apostrophe added, and the word reopened: it's becomes 'it'\''s'.
    EXPECT_EQ(CodeGenerator::shellQuote("it's"), R"('it'\''s')");
    // An empty value still has to yield a quoted word, otherwise the argument would vanish from
    // the command line.
    EXPECT_EQ(CodeGenerator::shellQuote(""), "''");

    auto r = postJSON();
    EXPECT_EQ(CodeGenerator::bodyString(r), "{\"a\":\"b\"}");
    // A lone E9 byte is not valid UTF-8, so bodyString falls back to bodyText. Once that is
    // cleared as well there is nothing to return.
    r.body = std::string("caf\xE9");
    r.bodyText = "café?";
    EXPECT_EQ(CodeGenerator::bodyString(r), "café?");
    r.bodyText.reset();
    EXPECT_FALSE(CodeGenerator::bodyString(r));
    r.body = "x";
    // The raw body is valid text again here, so it is the multipart kind alone that suppresses the
    // result.
    r.bodyKind = BodyKind::multipart;
    EXPECT_FALSE(CodeGenerator::bodyString(r));
}

TEST(CodeGenerator, CurlSnippet) {
    // Each option goes on its own line, joined by a space, a backslash and a line feed; the last
    // line has no backslash, since that would continue the command.
    EXPECT_EQ(gen(C::curl, postJSON()),
        "curl -X POST 'https://api.example.com/items?q=1' \\\n"
        "  -H 'Content-Type: application/json' \\\n"
        "  -H 'X-Note: it'\\''s' \\\n"
        "  --data-raw '{\"a\":\"b\"}'");
    EXPECT_EQ(gen(C::curl, request(HTTPMethod::get, "https://h.example/")), "curl -X GET 'https://h.example/'");
    // HEAD is written as -I because -X HEAD would only change the method word and leave curl
    // waiting for a response body.
    EXPECT_EQ(gen(C::curl, request(HTTPMethod::head, "https://h.example/", {{"A", "1"}})),
        "curl -I 'https://h.example/' \\\n  -H 'A: 1'");
    // curl takes "Name:" with nothing after it as an order to drop the header, so an empty value
    // is written "X-Empty;". A value of one space is not empty: it follows the usual separator,
    // which gives two spaces after the colon. The empty body is still a body and keeps its
    // --data-raw option.
    EXPECT_EQ(gen(C::curl, request(HTTPMethod::put, "https://h.example/", {{"X-Empty", ""}, {"X-Blank", " "}},
                               std::string(), BodyKind::text)),
        "curl -X PUT 'https://h.example/' \\\n  -H 'X-Empty;' \\\n  -H 'X-Blank:  ' \\\n  --data-raw ''");
}

TEST(CodeGenerator, CurlMultipart) {
    // The Content-Type header is expected to disappear from the curl command, whatever its letter
    // case, because curl writes its own with the boundary it picks for the -F parts.
    auto r = request(HTTPMethod::post, "https://up.example/",
        {{"content-type", "multipart/form-data; boundary=B"}, {"X-A", "1"}}, std::string("--B--\r\n"),
        BodyKind::multipart);
    // For curl the parts come from these name=value lines, not from the raw body. A file line
    // turns into doc=@a.txt. With -F, a leading @ or < would make curl read a file and a semicolon
    // would start part options such as type, so those values, and the one with double quotes, go
    // through --form-string, which takes them literally. The comma in the first line needs no such
    // care.
    r.bodyText = "note=a, b\ndoc=<file a.txt, 12 bytes>\nat=@/etc/passwd\nlt=<x\nsemi=a;type=text/html\nq=\"x\"\n";
    EXPECT_EQ(gen(C::curl, r),
        "curl -X POST 'https://up.example/' \\\n"
        "  -H 'X-A: 1' \\\n"
        "  -F 'note=a, b' \\\n"
        "  -F 'doc=@a.txt' \\\n"
        "  --form-string 'at=@/etc/passwd' \\\n"
        "  --form-string 'lt=<x' \\\n"
        "  --form-string 'semi=a;type=text/html' \\\n"
        "  --form-string 'q=\"x\"'");
    // The other snippets write no body and keep the multipart Content-Type.
    EXPECT_EQ(gen(C::httpie, r), "http POST 'https://up.example/' 'content-type:multipart/form-data; boundary=B' 'X-A:1'");
    for (auto c : {C::swift, C::javascript, C::node, C::python, C::go}) {
        auto s = gen(c, r);
        EXPECT_NE(s.find("multipart/form-data; boundary=B"), std::string::npos) << s;
        // Both the raw body and its readable summary are searched for, as either could end up in a
        // snippet.
        EXPECT_EQ(s.find("--B--"), std::string::npos) << s;
        EXPECT_EQ(s.find("note"), std::string::npos) << s;
    }
}

TEST(CodeGenerator, HTTPieSnippet) {
    // The body reaches HTTPie on standard input. It is an argument to printf and not its format,
    // so percent signs and backslashes in it are not interpreted.
    EXPECT_EQ(gen(C::httpie, postJSON()),
        "printf '%s' '{\"a\":\"b\"}' | http POST 'https://api.example.com/items?q=1' "
        "'Content-Type:application/json' 'X-Note:it'\\''s'");
    // HTTPie reads ":=" as a raw JSON field and ":@" as a header value taken from a file, so = or
    // @ at the start of a value gets a backslash. Further in, as in a=b@c, they have no special
    // meaning and stay bare. An empty value uses the semicolon form.
    EXPECT_EQ(gen(C::httpie, request(HTTPMethod::delete_, "https://h.example/x",
                                 {{"X-Empty", ""}, {"X-Eq", "=v"}, {"X-At", "@home"}, {"X-Mid", "a=b@c"}})),
        "http DELETE 'https://h.example/x' 'X-Empty;' 'X-Eq:\\=v' 'X-At:\\@home' 'X-Mid:a=b@c'");
    // An empty body is still piped in, unlike an absent one, which leaves out the printf part.
    EXPECT_EQ(gen(C::httpie, request(HTTPMethod::post, "https://h.example/", {}, std::string(), BodyKind::text)),
        "printf '%s' '' | http POST 'https://h.example/'");
}

TEST(CodeGenerator, SwiftSnippet) {
    EXPECT_EQ(gen(C::swift, postJSON()),
        "import Foundation\n"
        "\n"
        "var request = URLRequest(url: URL(string: \"https://api.example.com/items?q=1\")!)\n"
        "request.httpMethod = \"POST\"\n"
        "request.setValue(\"application/json\", forHTTPHeaderField: \"Content-Type\")\n"
        "request.setValue(\"it's\", forHTTPHeaderField: \"X-Note\")\n"
        "request.httpBody = Data(\"{\\\"a\\\":\\\"b\\\"}\".utf8)\n"
        "\n"
        "let (data, response) = try await URLSession.shared.data(for: request)\n"
        "print((response as? HTTPURLResponse)?.statusCode ?? 0)\n"
        "print(String(decoding: data, as: UTF8.self))");
}

TEST(CodeGenerator, JavaScriptSnippet) {
    EXPECT_EQ(gen(C::javascript, postJSON()),
        "const response = await fetch(\"https://api.example.com/items?q=1\", {\n"
        "  method: \"POST\",\n"
        "  headers: {\n"
        "    \"Content-Type\": \"application/json\",\n"
        "    \"X-Note\": \"it's\",\n"
        "  },\n"
        "  body: \"{\\\"a\\\":\\\"b\\\"}\",\n"
        "});\n"
        "console.log(response.status);\n"
        "console.log(await response.text());");
    // Without headers or a body both properties are left out, rather than written as empty ones.
    EXPECT_EQ(gen(C::javascript, request(HTTPMethod::get, "https://h.example/")),
        "const response = await fetch(\"https://h.example/\", {\n"
        "  method: \"GET\",\n"
        "});\n"
        "console.log(response.status);\n"
        "console.log(await response.text());");
}

TEST(CodeGenerator, NodeSnippet) {
    EXPECT_EQ(gen(C::node, postJSON()),
        "import https from \"node:https\";\n"
        "\n"
        "const options = {\n"
        "  method: \"POST\",\n"
        "  headers: {\n"
        "    \"Content-Type\": \"application/json\",\n"
        "    \"X-Note\": \"it's\",\n"
        "  },\n"
        "};\n"
        "\n"
        "const req = https.request(\"https://api.example.com/items?q=1\", options, (res) => {\n"
        "  let body = \"\";\n"
        "  res.setEncoding(\"utf8\");\n"
        "  res.on(\"data\", (chunk) => (body += chunk));\n"
        "  res.on(\"end\", () => {\n"
        "    console.log(res.statusCode);\n"
        "    console.log(body);\n"
        "  });\n"
        "});\n"
        "\n"
        "req.on(\"error\", (err) => console.error(err));\n"
        "req.write(\"{\\\"a\\\":\\\"b\\\"}\");\n"
        "req.end();");
    // Plain http goes through the http module; no headers block without headers.
    auto s = gen(C::node, request(HTTPMethod::get, "http://127.0.0.1:8080/x"));
    // The cut stops before the blank line that precedes the request call. If that marker were
    // absent, find would return npos, the whole snippet would be compared, and the check would
    // fail.
    EXPECT_EQ(s.substr(0, s.find("\n\nconst req")),
        "import http from \"node:http\";\n\nconst options = {\n  method: \"GET\",\n};");
    EXPECT_NE(s.find("const req = http.request(\"http://127.0.0.1:8080/x\", options, (res) => {"), std::string::npos);
    EXPECT_EQ(s.find("req.write"), std::string::npos);
    // The literal "req.end();" is ten characters long. It must come last even when nothing is
    // written, because Node does not finish sending a request until end is called.
    EXPECT_EQ(s.substr(s.size() - 10), "req.end();");
}

TEST(CodeGenerator, PythonSnippet) {
    // The literal is encoded explicitly, so that requests receives UTF-8 bytes instead of a str
    // that would be encoded further down.
    EXPECT_EQ(gen(C::python, postJSON()),
        "import requests\n"
        "\n"
        "url = \"https://api.example.com/items?q=1\"\n"
        "headers = {\n"
        "    \"Content-Type\": \"application/json\",\n"
        "    \"X-Note\": \"it's\",\n"
        "}\n"
        "data = \"{\\\"a\\\":\\\"b\\\"}\".encode(\"utf-8\")\n"
        "\n"
        "response = requests.request(\"POST\", url, headers=headers, data=data)\n"
        "print(response.status_code)\n"
        "print(response.text)");
    // With no headers the dictionary is still written, with a blank line between its braces,
    // because the call always passes headers. The data line and the data argument go together.
    EXPECT_EQ(gen(C::python, request(HTTPMethod::get, "https://h.example/")),
        "import requests\n"
        "\n"
        "url = \"https://h.example/\"\n"
        "headers = {\n"
        "\n"
        "}\n"
        "\n"
        "response = requests.request(\"GET\", url, headers=headers)\n"
        "print(response.status_code)\n"
        "print(response.text)");
}

TEST(CodeGenerator, GoSnippet) {
    EXPECT_EQ(gen(C::go, postJSON()),
        "package main\n"
        "\n"
        "import (\n"
        "\t\"fmt\"\n"
        "\t\"io\"\n"
        "\t\"net/http\"\n"
        "\t\"strings\"\n"
        ")\n"
        "\n"
        "func main() {\n"
        "\tbody := strings.NewReader(\"{\\\"a\\\":\\\"b\\\"}\")\n"
        "\treq, err := http.NewRequest(\"POST\", \"https://api.example.com/items?q=1\", body)\n"
        "\tif err != nil {\n"
        "\t\tpanic(err)\n"
        "\t}\n"
        "\treq.Header.Set(\"Content-Type\", \"application/json\")\n"
        "\treq.Header.Set(\"X-Note\", \"it's\")\n"
        "\n"
        "\tres, err := http.DefaultClient.Do(req)\n"
        "\tif err != nil {\n"
        "\t\tpanic(err)\n"
        "\t}\n"
        "\tdefer res.Body.Close()\n"
        "\tdata, _ := io.ReadAll(res.Body)\n"
        "\tfmt.Println(res.StatusCode)\n"
        "\tfmt.Println(string(data))\n"
        "}");
    auto s = gen(C::go, request(HTTPMethod::get, "https://h.example/"));
    // Go refuses to compile a program with an unused import, so "strings" may appear only when a
    // body needs its reader; without one, nil is passed.
    EXPECT_EQ(s.find("strings"), std::string::npos);
    EXPECT_NE(s.find("\treq, err := http.NewRequest(\"GET\", \"https://h.example/\", nil)\n"), std::string::npos);
}

TEST(CodeGenerator, RepeatedHeadersAreAllSent) {
    // X-A and x-a are the same header to HTTP, so this list holds one name three times, with
    // another header in between.
    auto r = request(HTTPMethod::get, "https://h.example/", {{"X-A", "1"}, {"B", "x"}, {"x-a", "2"}, {"X-A", "3"}});
    EXPECT_EQ(gen(C::curl, r),
        "curl -X GET 'https://h.example/' \\\n  -H 'X-A: 1' \\\n  -H 'B: x' \\\n  -H 'x-a: 2' \\\n  -H 'X-A: 3'");
    EXPECT_EQ(gen(C::httpie, r), "http GET 'https://h.example/' 'X-A:1' 'B:x' 'x-a:2' 'X-A:3'");
    // Set replaces earlier values, so only the first use of a name may be a Set and later ones
    // must be Add, even when spelled differently. Swift follows the same pattern with setValue and
    // addValue.
    auto go = gen(C::go, r);
    EXPECT_NE(go.find("\treq.Header.Set(\"X-A\", \"1\")\n\treq.Header.Set(\"B\", \"x\")\n"
                      "\treq.Header.Add(\"x-a\", \"2\")\n\treq.Header.Add(\"X-A\", \"3\")\n"),
        std::string::npos) << go;
    auto swift = gen(C::swift, r);
    EXPECT_NE(swift.find("request.setValue(\"1\", forHTTPHeaderField: \"X-A\")\n"
                         "request.setValue(\"x\", forHTTPHeaderField: \"B\")\n"
                         "request.addValue(\"2\", forHTTPHeaderField: \"x-a\")\n"
                         "request.addValue(\"3\", forHTTPHeaderField: \"X-A\")\n"),
        std::string::npos) << swift;
    // These targets hold headers in an object or dictionary, where a repeated key would keep just
    // the last value. The values are therefore joined with a comma under the first spelling, at
    // the first position: X-A gets "1, 2, 3" and comes before B.
    for (auto c : {C::javascript, C::node}) {
        auto s = gen(c, r);
        EXPECT_NE(s.find("  headers: {\n    \"X-A\": \"1, 2, 3\",\n    \"B\": \"x\",\n  },"), std::string::npos) << s;
    }
    EXPECT_NE(gen(C::python, r).find("headers = {\n    \"X-A\": \"1, 2, 3\",\n    \"B\": \"x\",\n}"), std::string::npos);
}

TEST(CodeGenerator, BodyEscapesAndControlCharacters) {
    // The g after \x01 also ends the hex escape; a letter from a to f there would be read as a
    // further digit.
    std::string body = "a\tb\nc\rd\\e\"f\x01g\x7f";
    auto r = request(HTTPMethod::post, "https://h.example/", {}, body, BodyKind::text);
    // Being a raw string, this holds the backslashes themselves, as they should appear in the
    // generated source.
    const std::string escaped = R"(a\tb\nc\rd\\e\"f\u0001g\u007F)";
    EXPECT_NE(gen(C::javascript, r).find("  body: \"" + escaped + "\","), std::string::npos);
    EXPECT_NE(gen(C::node, r).find("req.write(\"" + escaped + "\");"), std::string::npos);
    EXPECT_NE(gen(C::python, r).find("data = \"" + escaped + "\""), std::string::npos);
    EXPECT_NE(gen(C::go, r).find("strings.NewReader(\"" + escaped + "\")"), std::string::npos);
    // Same text as above, apart from the two control characters, which take the braced Swift form.
    EXPECT_NE(gen(C::swift, r).find(R"(Data("a\tb\nc\rd\\e\"f\u{01}g\u{7F}".utf8))"), std::string::npos);
    // The command lines keep the characters raw inside the shell word.
    EXPECT_NE(gen(C::curl, r).find("--data-raw '" + body + "'"), std::string::npos);
    EXPECT_EQ(gen(C::httpie, r), "printf '%s' '" + body + "' | http POST 'https://h.example/'");
}

TEST(CodeGenerator, EmptyAndNonUTF8Bodies) {
    // An empty body differs from none at all, so each target must still write its body statement,
    // with an empty literal.
    auto empty = request(HTTPMethod::post, "https://h.example/", {}, std::string(), BodyKind::json);
    EXPECT_NE(gen(C::curl, empty).find("  --data-raw ''"), std::string::npos);
    EXPECT_NE(gen(C::swift, empty).find("request.httpBody = Data(\"\".utf8)"), std::string::npos);
    EXPECT_NE(gen(C::python, empty).find("data = \"\".encode(\"utf-8\")\n"), std::string::npos);
    EXPECT_NE(gen(C::go, empty).find("strings.NewReader(\"\")"), std::string::npos);
    EXPECT_NE(gen(C::node, empty).find("req.write(\"\");"), std::string::npos);
    EXPECT_NE(gen(C::javascript, empty).find("  body: \"\",\n"), std::string::npos);

    // FF and FE can never occur in UTF-8. The helper copies them into bodyText too, so that has to
    // be replaced by hand to give a readable fallback.
    auto binary = request(HTTPMethod::post, "https://h.example/", {}, std::string("\xff\xfe"), BodyKind::text);
    binary.bodyText = "summary";
    EXPECT_NE(gen(C::curl, binary).find("--data-raw 'summary'"), std::string::npos);
    binary.bodyText.reset();
    // With neither usable bytes nor a summary, the snippets leave the body out instead of emitting
    // the broken bytes.
    for (auto c : CodeGenerator::allCases) {
        auto s = gen(c, binary);
        EXPECT_EQ(s.find("\xff"), std::string::npos);
        EXPECT_NE(s.back(), '\n');
    }
    EXPECT_EQ(gen(C::curl, binary), "curl -X POST 'https://h.example/'");
}

// Whatever the request holds, the program snippets keep every control character inside escapes,
// so that each is a valid program, and no snippet ends with a line break.
TEST(CodeGenerator, ArbitraryTextStaysInsideLiterals) {
    // The fixed start makes a build draw the same texts on every run, so a failure can be
    // repeated. Overflow simply wraps modulo 2^64.
    std::uint64_t state = 7;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The upper bits are used because the low bits of such a generator repeat after short
        // periods.
        return static_cast<unsigned>(state >> 33);
    };
    // Draws 0 to 11 pieces, so empty header names, values and bodies occur as well. A piece is one
    // byte, except the accented letter with two.
    auto randomText = [&] {
        std::string s;
        auto n = next() % 12;
        for (unsigned i = 0; i < n; ++i) {
            switch (next() % 6) {
            // The range starts at 0, so NUL bytes are included; std::string keeps them as ordinary
            // content.
            case 0: s += static_cast<char>(next() % 0x20); break;
            case 1: s += "\x7f"; break;
            case 2: s += "\"'\\$`"[next() % 5]; break;
            // Both bytes are added together, which keeps each text valid UTF-8, so the body is not
            // dropped as undecodable.
            case 3: s += "\xC3\xA9"; break;
            default: s += static_cast<char>('a' + next() % 26); break;
            }
        }
        return s;
    };
    for (int round = 0; round < 500; ++round) {
        auto r = request(HTTPMethod::post, "https://h.example/" + randomText(), {{randomText(), randomText()}, {"A", randomText()}},
            randomText(), BodyKind::text);
        for (auto c : CodeGenerator::allCases) {
            auto s = gen(c, r);
            // ASSERT stops the test here, because back() must not be called on an empty string.
            ASSERT_FALSE(s.empty());
            EXPECT_NE(s.back(), '\n');
            // Shell words carry control characters raw, so the byte check below applies to the
            // program targets alone.
            if (c == C::curl || c == C::httpie) continue;
            for (char ch : s) {
                // Where char is signed, the bytes of the accented letter would be negative and
                // fail the comparison with 0x20; as unsigned, C3 is 195 and passes.
                auto b = static_cast<unsigned char>(ch);
                // Line feeds separate the lines of each program, and tabs are accepted only for
                // Go, whose snippet is indented with them. A carriage return or 0x7F fails for
                // every target checked here.
                bool allowed = b == '\n' || (b == '\t' && c == C::go);
                EXPECT_TRUE(b >= 0x20 ? b != 0x7F : allowed) << CodeGenerator(c).rawValue() << ": " << s;
            }
        }
    }
}
