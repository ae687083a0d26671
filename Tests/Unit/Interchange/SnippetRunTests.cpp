// Runs what the interchange produces with the real tools and compares what arrives at a
// recording loopback server with what our own runner sends for the same request:
// - generated snippets, run with curl, Python requests, Node.js (https/http and fetch), Go and
//   HTTPie;
// - imported curl commands, sent by real curl and, after import, by our runner;
// - an exported Postman collection, run by newman.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "Interchange/CodeGen.h"
#include "Interchange/CurlParser.h"
#include "Engine/HTTPRunner.h"
#include "Interchange/PostmanFormat.h"
#include "Engine/RequestBuilder.h"
#include "Model/Variables.h"
#include "Platform/Text/Text.h"
#include "Support/LoopbackRecorder.h"
#include "Support/Peers.h"
#include "Support/TemporaryFolder.h"
#include "Support/ModelBuilders.h"

using namespace dovremark;
namespace fs = std::filesystem;
using C = CodeGenerator::Case;

namespace {

// ---- Recording server ----

struct Part {
    std::string name;
    // Empty when the part's header gives no file name.
    std::string filename;
    std::string contentType;
    std::string content;
    // Comparing whole vectors of parts in one EXPECT_EQ relies on this. It covers all four
    // members, so a differing file name or type counts as much as differing content.
    friend bool operator==(const Part&, const Part&) = default;
};

// Googletest uses this for failure messages. The content appears as its size, because it can be
// binary.
std::ostream& operator<<(std::ostream& os, const Part& p) {
    return os << "{" << p.name << ", " << p.filename << ", " << p.contentType << ", " << p.content.size() << " bytes}";
}

struct Arrival {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // per name in arrival order
    std::string body;
    std::vector<Part> parts;  // a multipart body, split into its parts

    // Matches names without regard to case and keeps the order of arrival. An empty result means
    // the header was not sent; a header sent empty gives one empty string.
    std::vector<std::string> values(std::string_view name) const {
        std::vector<std::string> out;
        for (const auto& [k, v] : headers)
            if (text::equalIgnoringCase(k, name)) out.push_back(v);
        return out;
    }
    // The first value, or nullopt when the header is absent, which keeps that case apart from an
    // empty value.
    std::optional<std::string> value(std::string_view name) const {
        auto v = values(name);
        if (v.empty()) return std::nullopt;
        return v.front();
    }
};

// The parts of a multipart body: name, file name, type and content of each.
std::vector<Part> multipartParts(const Arrival& a) {
    auto type = a.value("Content-Type").value_or("");
    auto at = type.find("boundary=");
    if (!type.starts_with("multipart/form-data") || at == std::string::npos) return {};
    // The 9 is the length of "boundary=". Everything after it is taken, so the boundary has to be
    // the last parameter and unquoted.
    std::string boundary = "--" + type.substr(at + 9);
    std::vector<Part> parts;
    std::size_t pos = a.body.find(boundary);
    while (pos != std::string::npos) {
        pos += boundary.size();
        // Two dashes right after the boundary mark the closing delimiter. After any other
        // delimiter a line break follows, which the next step skips.
        if (a.body.compare(pos, 2, "--") == 0) break;
        pos += 2;
        auto headEnd = a.body.find("\r\n\r\n", pos);
        // The line break before a delimiter belongs to the delimiter, not to the content.
        // Searching for both together lets content that itself ends in a line break keep it.
        auto next = a.body.find("\r\n" + boundary, pos);
        // A body cut off in the middle of a part gives the parts completed so far.
        if (headEnd == std::string::npos || next == std::string::npos) break;
        Part part;
        std::istringstream head(a.body.substr(pos, headEnd - pos));
        std::string line;
        while (std::getline(head, line)) {
            // getline splits at the line feed and leaves the carriage return, which would
            // otherwise end up in the value.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            auto name = text::lowercased(line.substr(0, colon));
            auto value = std::string(text::trimSpacesAndTabs(line.substr(colon + 1)));
            if (name == "content-type") part.contentType = value;
            if (name != "content-disposition") continue;
            auto field = [&](const std::string& key) {
                // The leading "; " keeps a search for name from matching inside filename.
                auto k = value.find("; " + key + "=\"");
                if (k == std::string::npos) return std::string();
                // The 4 covers "; " before the key and =" after it. In form-data; name="doc" the
                // match is at 9, so the value starts at 9 + 4 + 4 = 17, the d of doc.
                auto start = k + key.size() + 4;
                return value.substr(start, value.find('"', start) - start);
            };
            part.name = field("name");
            part.filename = field("filename");
        }
        // The 4 is the blank line that ends the part's headers. Taking the content by length
        // preserves NUL bytes.
        part.content = a.body.substr(headEnd + 4, next - headEnd - 4);
        parts.push_back(part);
        // Skips only the line break, so pos is at the delimiter again, as the start of the loop
        // expects.
        pos = next + 2;
    }
    return parts;
}

// The shared loopback recorder, its requests as arrivals: header values trimmed, a multipart
// body split into its parts. Every request gets "ok" (a HEAD answer without the body).
class Recorder {
public:
    std::string base() const { return wire_.base(); }
    // Empties the shared recorder, so the caller gets what arrived since the previous take. The
    // tests rely on this to tell one sender's requests from the next one's.
    std::vector<Arrival> take() {
        std::vector<Arrival> arrivals;
        for (auto& r : wire_.take()) {
            Arrival a{std::move(r.method), std::move(r.target), {}, std::move(r.body), {}};
            for (auto& [name, value] : r.headers)
                a.headers.emplace_back(std::move(name), std::string(text::trimSpacesAndTabs(value)));
            // Has to come after the headers and the body are in place, since the split reads the
            // boundary from Content-Type.
            a.parts = multipartParts(a);
            arrivals.push_back(std::move(a));
        }
        return arrivals;
    }

private:
    // The length of 2 is that of "ok". A HEAD answer keeps the same headers, as HTTP allows, but
    // must not carry the body. Connection: close tells clients not to reuse the connection.
    static std::string answer(const test::WireRequest& r) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: 2\r\n\r\n";
        return r.method == "HEAD" ? head : head + "ok";
    }

    test::LoopbackRecorder wire_{answer};
};

// ---- Running tools ----

struct Scratch {
    // Declared before dir, because dir is initialised from its path.
    test::TemporaryFolder folder{"dovremark-snippets"};
    fs::path dir{folder.path()};
    fs::path write(const std::string& name, const std::string& content) const {
        auto path = dir / name;
        // Binary mode writes the content byte for byte. The stream is closed at the end of the
        // statement, so a tool started next reads a complete file.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

std::string quote(const std::string& s) { return CodeGenerator::shellQuote(s); }

struct RunResult {
    // The value std::system returned, not a decoded exit code; the tests compare it with 0 only.
    int status;
    std::string output;
};

// Runs a shell command in `dir` with stdin from /dev/null, bounded by a time-out.
RunResult run(const fs::path& dir, const std::string& command, const std::string& env = "") {
    // A random name per call keeps the outputs of several runs in one folder apart.
    auto out = dir / ("out-" + UUID::random().string());
    // The command is quoted once as a single argument to bash, so its own quotes survive the outer
    // shell. bash itself is needed for the $'...' strings in some commands. The assignments in env
    // stand before timeout and so reach everything it starts. A run cut off after 180 seconds
    // returns a status other than 0.
    std::string line = "cd " + quote(dir.string()) + " && " + env + " timeout 180 bash -c " + quote(command) +
        " </dev/null >" + quote(out.string()) + " 2>&1";
    int status = std::system(line.c_str());
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {status, text};
}

// One scratch folder with the Go caches for the whole program, so Go compiles net/http once.
const Scratch& goHome() {
    // A local static is created on first use and lives until the program ends, so later Go runs
    // find the cache filled.
    static Scratch home;
    return home;
}

// Keeps Go off the network: GOPROXY=off forbids module downloads and GOTOOLCHAIN=local the
// download of another toolchain. HOME and the caches point into the scratch folder, so the user's
// own Go settings and caches stay out of the run.
std::string goEnv() {
    auto home = goHome().dir;
    return "GOCACHE=" + quote((home / "cache").string()) + " GOPATH=" + quote((home / "path").string()) +
        " GOFLAGS=-mod=mod GOPROXY=off GOTOOLCHAIN=local GO111MODULE=auto HOME=" + quote(home.string());
}

struct Tool {
    std::string name;       // the test's name
    C language;
    std::string check;      // a command that succeeds when the tool is there
    std::string fileName;   // where the snippet goes; empty: run it as a shell command
    std::string runner;     // the command that runs the file
    bool mergesRepeats;     // object literals join repeated header names with ", "
};

// Googletest would otherwise print the parameter as raw bytes.
void PrintTo(const Tool& tool, std::ostream* os) { *os << tool.name; }

// INSTANTIATE_TEST_SUITE_P calls this while the program's static objects are being set up. A local
// static is built on that first call, whatever the order of initialisation.
const std::vector<Tool>& tools() {
    static const std::vector<Tool> list{
        {"curl", C::curl, "command -v curl", "", "", false},
        {"python", C::python, "python3 -c 'import requests'", "snippet.py", "python3 snippet.py", true},
        // Debian's own interpreter and python3-requests (2.28 on Debian 12), which may differ from
        // the python3 first on the PATH.
        {"debian_python", C::python, "/usr/bin/python3 -c 'import requests'", "snippet.py", "/usr/bin/python3 snippet.py",
            true},
        {"node", C::node, "command -v node", "snippet.mjs", "node snippet.mjs", true},
        {"fetch", C::javascript, "node -e 'if (typeof fetch !== \"function\") process.exit(1)'", "fetch.mjs",
            "node fetch.mjs", true},
        {"go", C::go, "command -v go", "main.go", "go run main.go", false},
        {"httpie", C::httpie, "command -v http", "", "", false},
    };
    return list;
}

// ---- Comparison ----

// The members of a header's values as a list: repeated fields and comma-joined ones are the
// same to a server, and the runner joins repeats with ",".
std::vector<std::string> members(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) {
        std::size_t start = 0;
        while (true) {
            auto comma = v.find(',', start);
            // Without a further comma the length is npos, which substr reads as the rest of the
            // string. So "one,two, three" gives the same list as three separate fields, and an
            // empty value gives one empty member.
            out.emplace_back(text::trimSpacesAndTabs(v.substr(start, comma == std::string::npos ? comma : comma - start)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return out;
}

// Checks only the header names that the request itself sets. What a client adds on its own, such
// as its User-Agent, is not compared.
void expectSameExchange(const Arrival& expected, const Arrival& actual, const ResolvedRequest& request,
    bool, const std::string& label) {
    SCOPED_TRACE(label);
    EXPECT_EQ(actual.method, expected.method);
    EXPECT_EQ(actual.target, expected.target);
    bool multipart = request.bodyKind == BodyKind::multipart && request.body;
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
        bool seen = false;
        // Names differing only in case are one header, so X-Multi and x-multi are checked once,
        // with all their values together.
        for (const auto& n : names) seen = seen || text::equalIgnoringCase(n, name);
        if (!seen) names.push_back(name);
    }
    for (const auto& name : names) {
        auto want = expected.values(name);
        auto got = actual.values(name);
        // Without this, a header that neither side sent would pass as two equal empty lists.
        EXPECT_FALSE(want.empty()) << "the runner did not send " << name;
        if (multipart && text::equalIgnoringCase(name, "Content-Type")) {
            // Each client draws its own boundary.
            ASSERT_EQ(got.size(), 1u);
            EXPECT_TRUE(got[0].starts_with("multipart/form-data; boundary=")) << got[0];
            continue;
        }
        // Identical field lists need no further look; only a different split of the values is
        // compared member by member.
        if (got == want) continue;
        EXPECT_EQ(members(got), members(want)) << name;
    }
    EXPECT_EQ(actual.parts, expected.parts);
    // The raw multipart bytes contain the boundary and so differ between clients; their parts were
    // compared above.
    if (!multipart) {
        EXPECT_EQ(actual.body, expected.body);
    }
}

// Expects an empty recorder, and empties it again, so that the next take belongs to the next
// sender. The checks are EXPECT ones because ASSERT cannot be used in a function that returns a
// value; an empty Arrival stands in when nothing came.
Arrival sendWithRunner(Recorder& recorder, const ResolvedRequest& resolved, const APIRequest& original) {
    HTTPRunner runner;
    auto response = runner.send(resolved, original);
    EXPECT_EQ(response.status, 200) << response.error.value_or("");
    auto arrivals = recorder.take();
    EXPECT_EQ(arrivals.size(), 1u);
    return arrivals.empty() ? Arrival{} : arrivals.back();
}

// A request of the runs, without authorisation.
APIRequest caseRequest(HTTPMethod method, std::string url) {
    APIRequest r = test::makeRequest("case", method, std::move(url));
    r.auth = Auth::none();
    return r;
}

using test::row;

// ---- Snippet cases ----

struct SnippetCase {
    std::string name;
    APIRequest request;
    std::vector<C> only;  // empty: every tool
};

// The multipart case refers to a file written into files, so that folder has to outlive the
// returned cases.
std::vector<SnippetCase> snippetCases(const std::string& base, const Scratch& files) {
    std::vector<SnippetCase> cases;

    auto json = caseRequest(HTTPMethod::post, base + "/items/1?q=a%20b&x=1");
    // The apostrophe would end a single-quoted shell string, so the snippet has to escape it. The
    // name in the body below has one as well.
    json.headers = KeyValues({row("X-Trace", "it's 7")});
    json.body.kind = BodyKind::json;
    json.body.raw = "{\n\t\"msg\": \"say \\\"hi\\\"\\tand\\nbye\",\n\t\"path\": \"C:\\\\dir\",\n\t\"name\": \"Zo\xC3\xAB's\"\n}";
    cases.push_back({"json body with quotes, tabs and line feeds", json, {}});

    auto empty = caseRequest(HTTPMethod::put, base + "/empty");
    // The body kind is set but raw stays empty: a body of length zero, unlike a request without
    // one.
    empty.body.kind = BodyKind::text;
    cases.push_back({"empty body", empty, {}});

    auto head = caseRequest(HTTPMethod::head, base + "/head?probe=1");
    head.headers = KeyValues({row("X-Check", "yes")});
    cases.push_back({"head", head, {}});

    auto repeated = caseRequest(HTTPMethod::get, base + "/repeat");
    // The same name three times in two spellings, with another header between them, so the values
    // have to be gathered across the list.
    repeated.headers = KeyValues({row("X-Multi", "one"), row("Accept", "application/json"), row("x-multi", "two"),
        row("X-Multi", "three")});
    cases.push_back({"repeated headers", repeated, {}});

    auto blank = caseRequest(HTTPMethod::delete_, base + "/blank");
    blank.headers = KeyValues({row("X-Empty", ""), row("X-After", "v"), row("X-Sign", "=abc="), row("X-At", "@home")});
    cases.push_back({"empty header value and values that look like other items", blank, {}});

    auto controls = caseRequest(HTTPMethod::patch, base + "/controls");
    controls.body.kind = BodyKind::text;
    // A hex escape in C++ takes in all hex digits that follow, so the space after \x07, \x1b and
    // \x7f also ends the escape.
    controls.body.raw = "bell\x07 esc\x1b del\x7f nul-free \xC3\xA9\r\nend";
    cases.push_back({"control characters in the body", controls, {}});

    auto wide = caseRequest(HTTPMethod::post, base + "/wide");
    wide.body.kind = BodyKind::text;
    // Characters of two, three and four bytes in UTF-8. None but the é would fit into Latin-1, so
    // a client that encodes text that way fails or sends other bytes.
    wide.body.raw = "5 \xE2\x82\xAC, \xE6\x97\xA5\xE6\x9C\xAC, \xF0\x9F\x98\x80, caf\xC3\xA9";
    cases.push_back({"text beyond Latin-1 goes out as UTF-8", wide, {}});

    // Only the curl snippet writes a multipart body.
    auto file = files.write("upload.dat", std::string("file\0bytes\r\n", 12));
    auto multipart = caseRequest(HTTPMethod::post, base + "/upload");
    multipart.body.kind = BodyKind::multipart;
    // curl's -F gives a leading @ or < a meaning of its own, and a semicolon too. The snippet must
    // still deliver these values as the runner does, including an @ path where no file exists.
    multipart.body.form = KeyValues({row("note", "a, b; c"), row("doc", "@" + file.string()),
        row("literal", "@/nonexistent/not-a-file"), row("angle", "<not-a-file")});
    cases.push_back({"multipart with a text field and a file", multipart, {C::curl}});
    return cases;
}

} // namespace

class SnippetRun : public ::testing::TestWithParam<Tool> {};

TEST_P(SnippetRun, SendsWhatTheRunnerSends) {
    const Tool& tool = GetParam();
    // A missing tool fails the test instead of skipping it.
    ASSERT_TRUE(test::peerInstalled(tool.check));
    Recorder recorder;
    Scratch scratch;
    VariableResolver resolver;
    for (const auto& c : snippetCases(recorder.base(), scratch)) {
        if (!c.only.empty() && std::find(c.only.begin(), c.only.end(), tool.language) == c.only.end()) continue;
        // The same resolved request goes to the runner and to the generator, so a difference on
        // the wire comes from the snippet or its tool.
        auto resolved = RequestBuilder::resolve(c.request, nullptr, resolver, nullptr);
        // The runner goes first, and its arrival is taken before the snippet runs. The later take
        // then holds the tool's requests alone.
        auto expected = sendWithRunner(recorder, resolved, c.request);
        if (c.request.body.kind == BodyKind::multipart) {
            // If neither body could be split into parts, the later comparison of two empty lists
            // would pass; this rules that out.
            EXPECT_EQ(expected.parts.size(), c.request.body.form.size());
        }
        std::string label = c.name + " / " + std::string(CodeGenerator(tool.language).rawValue());
        auto snippet = CodeGenerator(tool.language).generate(resolved);
        RunResult result;
        if (tool.fileName.empty()) {
            // HTTPie gets a configuration folder inside the scratch folder, so the user's own
            // defaults cannot change what it sends.
            result = run(scratch.dir, snippet,
                tool.language == C::httpie ? "HTTPIE_CONFIG_DIR=" + quote((scratch.dir / "httpie").string()) : "");
        } else {
            // The same file name serves every case; each snippet overwrites the one before.
            scratch.write(tool.fileName, snippet);
            result = run(scratch.dir, tool.runner, tool.language == C::go ? goEnv() : "");
        }
        auto arrivals = recorder.take();
        EXPECT_EQ(result.status, 0) << label << "\n" << snippet << "\n" << result.output;
        // Must stop the test here, as arrivals[0] is read next. The check also catches a snippet
        // that sends its request twice.
        ASSERT_EQ(arrivals.size(), 1u) << label << "\n" << snippet << "\n" << result.output;
        expectSameExchange(expected, arrivals[0], resolved, tool.mergesRepeats, label);
    }
}

// Googletest accepts only letters, digits and underscores in these names, so a new tool's name has
// to keep to them.
INSTANTIATE_TEST_SUITE_P(Languages, SnippetRun, ::testing::ValuesIn(tools()),
    [](const ::testing::TestParamInfo<Tool>& info) { return info.param.name; });

// ---- curl import against curl itself ----

namespace {

// Follows form encoding, where a plus is a space: 1+2 becomes "1 2", and %26 becomes &. A percent
// sign without two hex digits after it is copied as it is.
std::string percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            // Skips the two digits; the loop's own step skips the percent sign.
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Form-encoded pairs as a server decodes them (a piece without "=" has an empty value).
std::vector<std::pair<std::string, std::string>> decodedPairs(std::string_view s) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    // After the last piece start is one past the size, which ends the loop. An empty string gives
    // one empty piece, which is dropped like the gap in a&&b.
    while (start <= s.size()) {
        auto end = s.find('&', start);
        if (end == std::string_view::npos) end = s.size();
        auto piece = s.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        // Without "=", eq is npos and substr takes the whole piece as the name.
        out.emplace_back(percentDecoded(piece.substr(0, eq)),
            eq == std::string_view::npos ? std::string() : percentDecoded(piece.substr(eq + 1)));
    }
    return out;
}

// Without a question mark find returns npos, and the whole target is the path.
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }
std::string queryOf(const std::string& target) {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever.
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

} // namespace

TEST(CurlImportRun, ImportedCommandsSendWhatCurlSends) {
    ASSERT_TRUE(test::peerInstalled("command -v curl"));
    Recorder recorder;
    Scratch scratch;
    // The length is given because the content has a NUL after PNG, where a plain literal would
    // end.
    auto file = scratch.write("photo.bin", std::string("\x89PNG\0\x01\x02", 7));
    // URL and FILE are filled in before each run. The options -s and -o /dev/null concern curl's
    // own output, so the importer has to get past them without changing the request.
    const std::vector<std::string> commands{
        "curl -s -o /dev/null URL/users",
        "curl -s -o /dev/null -X PUT URL/items/1 -H 'Content-Type: application/json' -d '{\"a\": 1, \"b\": \"x y\"}'",
        "curl -s -o /dev/null URL/form -d a=1 -d 'b=x%20y' -d 'c=1+2'",
        "curl -s -o /dev/null -G URL/search -d q=hello -d 'n=a%26b' --data-urlencode 'z=1 2'",
        "curl -s -o /dev/null -u alice:s3cret URL/private -H 'X-Trace: 7' -A 'UA/1' -e https://ref.example/ -b 'sid=1'",
        "curl -s -o /dev/null -I URL/head",
        "curl -s -o /dev/null URL/upload -F 'note=hello there' -F 'doc=@FILE'",
        "curl -s -o /dev/null --max-redirs 5 --retry 0 --connect-timeout 5 URL/skip",
        "curl -s -o /dev/null URL/ansi --data-raw $'line1\\r\\nline2\\t\\x41\\u00e9' -H 'Content-Type: text/plain'",
        "curl -s -o /dev/null 'URL/q?a=1&b=two%20words&c' -H 'X-Empty;'",
        "curl -s -o /dev/null --json '{\"k\":\"v\"}' URL/json",
        "curl -s -o /dev/null -X DELETE URL/items/9 -H 'Accept: application/json'",
        "curl -s -o /dev/null URL/te -H 'Content-Type: text/plain' -d 'a=1'",
        "curl -s -o /dev/null --data-urlencode 'msg=a b&c' --data-urlencode 'plain' URL/enc",
        "curl -s -o /dev/null -L -X PATCH URL/p -d '[1,2]'",
        "curl -s -o /dev/null \\\n  -H 'Accept: text/html' \\\n  URL/continued",
    };
    for (const auto& pattern : commands) {
        auto command = replaced(replaced(pattern, "URL", recorder.base()), "FILE", file.string());
        SCOPED_TRACE(command);
        // The text that bash runs here is the same text the importer parses below, so both must
        // read its quoting, $'...' strings and continued lines alike.
        auto real = run(scratch.dir, command);
        auto sent = recorder.take();
        // Stops the test on any other count, because sent[0] is read next; curl's output then
        // tells why.
        ASSERT_EQ(sent.size(), 1u) << real.output;
        const Arrival& byCurl = sent[0];

        auto imported = CurlParser::parse(command);
        auto resolved = RequestBuilder::resolve(imported, nullptr, VariableResolver(), nullptr);
        HTTPRunner runner;
        auto response = runner.send(resolved, imported);
        EXPECT_EQ(response.status, 200) << response.error.value_or("");
        auto ours = recorder.take();
        ASSERT_EQ(ours.size(), 1u);
        const Arrival& byUs = ours[0];

        EXPECT_EQ(byUs.method, byCurl.method);
        EXPECT_EQ(pathOf(byUs.target), pathOf(byCurl.target));
        // Compared decoded, since the two may encode a character differently: %20 and + are both a
        // space. The order of the pairs still counts.
        EXPECT_EQ(decodedPairs(queryOf(byUs.target)), decodedPairs(queryOf(byCurl.target)));
        std::vector<std::string> names;
        for (const auto& h : imported.headers) names.push_back(h.key);
        // Basic credentials are kept in the imported request's auth and not among its headers, so
        // the header they turn into is added by hand.
        if (imported.auth.kind == AuthKind::basic) names.emplace_back("Authorization");
        for (const auto& name : names) {
            // Guards against two empty lists passing as equal when the importer brought in a
            // header that curl never sent.
            EXPECT_FALSE(byCurl.values(name).empty()) << name;
            EXPECT_EQ(byUs.values(name), byCurl.values(name)) << name;
        }
        switch (imported.body.kind) {
        case BodyKind::formURLEncoded: EXPECT_EQ(decodedPairs(byUs.body), decodedPairs(byCurl.body)); break;
        case BodyKind::multipart:
            // Equal parts prove nothing when both lists are empty, so ours must hold something.
            EXPECT_FALSE(byUs.parts.empty());
            EXPECT_EQ(byUs.parts, byCurl.parts);
            break;
        default: EXPECT_EQ(byUs.body, byCurl.body); break;
        }
    }
}

// ---- Postman export run by newman ----

TEST(PostmanExportRun, NewmanSendsWhatTheRunnerSends) {
    fs::path newman = test::nodeModules() / ".bin" / "newman";
    ASSERT_TRUE(test::npmPeerInstalled("newman"));
    Recorder recorder;
    Scratch scratch;
    auto file = scratch.write("data.bin", std::string("\x01\x02payload", 9));

    APICollection collection;
    collection.id = UUID::random();
    collection.name = "Newman";
    collection.auth = Auth::none();
    // greeting comes from the collection, while baseUrl and token come from the environment file,
    // so both sources of variables are used.
    collection.variables = KeyValues({row("greeting", "hello there")});

    auto list = caseRequest(HTTPMethod::get, "{{baseUrl}}/users");
    // The row made with false goes through both paths, which have to agree on what becomes of it.
    // The value of q is filled in from the collection's variable.
    list.query = KeyValues({row("page", "2"), KeyValue::make("debug", "1", false), row("q", "{{greeting}}")});
    list.headers = KeyValues({row("Accept", "application/json")});
    list.auth.kind = AuthKind::bearer;
    list.auth.token = "{{token}}";

    // The URL brings its own query, src=a, and the rows add dry=1. Both senders have to join them
    // in the same order.
    auto create = caseRequest(HTTPMethod::post, "{{baseUrl}}/items?src=a");
    create.query = KeyValues({row("dry", "1")});
    create.headers = KeyValues({row("X-A", "1")});
    create.body.kind = BodyKind::json;
    create.body.raw = "{\"token\": \"{{token}}\", \"list\": [1, 2]}";

    auto form = caseRequest(HTTPMethod::put, "{{baseUrl}}/form");
    form.body.kind = BodyKind::formURLEncoded;
    form.body.form = KeyValues({row("a", "1"), row("b", "x y&z"), KeyValue::make("c", "off", false)});
    form.auth.kind = AuthKind::basic;
    form.auth.username = "user";
    form.auth.password = "p@ss";

    auto key = caseRequest(HTTPMethod::delete_, "{{baseUrl}}/key");
    key.auth.kind = AuthKind::apiKey;
    key.auth.apiKeyName = "api_key";
    key.auth.apiKeyValue = "k1";
    // A key in the query is not among the headers; the comparison of the decoded queries covers
    // it.
    key.auth.apiKeyIn = APIKeyLocation::query;

    auto textBody = caseRequest(HTTPMethod::patch, "{{baseUrl}}/text");
    textBody.body.kind = BodyKind::text;
    textBody.body.raw = "hello\nworld";
    textBody.auth.kind = AuthKind::apiKey;
    textBody.auth.apiKeyName = "X-Key";
    textBody.auth.apiKeyValue = "k2";

    auto upload = caseRequest(HTTPMethod::post, "{{baseUrl}}/upload");
    upload.body.kind = BodyKind::multipart;
    upload.body.form = KeyValues({row("note", "hi"), row("doc", "@" + file.string())});

    // Two of the requests sit inside a folder, so the export has to carry the nesting over.
    Folder folder{UUID::random(), "Writes", CollectionItems({CollectionItem(create), CollectionItem(form)})};
    collection.items = CollectionItems({CollectionItem(list), CollectionItem(folder), CollectionItem(key),
        CollectionItem(textBody), CollectionItem(upload)});
    // The order in which newman runs the collection: top to bottom, with the folder's requests in
    // the folder's place. Arrivals are matched by index, so a change to the items has to be made
    // here as well.
    std::vector<APIRequest> order{list, create, form, key, textBody, upload};

    auto exported = scratch.write("collection.json", PostmanFormat::exportCollection(collection));
    nlohmann::json environment{{"name", "loopback"},
        {"values", nlohmann::json::array({{{"key", "baseUrl"}, {"value", recorder.base()}, {"enabled", true}},
                       {{"key", "token"}, {"value", "t0k"}, {"enabled", true}}})}};
    auto envFile = scratch.write("environment.json", environment.dump());
    // Names the scratch folder, which also holds data.bin, as the place newman resolves files
    // from.
    auto result = run(scratch.dir, quote(newman.string()) + " run " + quote(exported.string()) + " -e " +
        quote(envFile.string()) + " --reporters cli --working-dir " + quote(scratch.dir.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    // Taken before the loop, because the runner's requests go to the same recorder and
    // sendWithRunner empties it.
    auto byNewman = recorder.take();
    // The loop reads byNewman by the index of order, so a missing request has to end the test
    // here.
    ASSERT_EQ(byNewman.size(), order.size()) << result.output;

    // The same values as in environment.json, so both senders fill in the variables alike.
    std::vector<KeyValue> envRows{row("baseUrl", recorder.base()), row("token", "t0k")};
    VariableResolver resolver({envRows, collection.effectiveVariables()});
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& request = order[i];
        SCOPED_TRACE(request.url + " " + std::string(rawValue(request.method)));
        auto resolved = RequestBuilder::resolve(request, &collection, resolver, nullptr);
        auto ours = sendWithRunner(recorder, resolved, request);
        const Arrival& theirs = byNewman[i];
        EXPECT_EQ(theirs.method, ours.method);
        EXPECT_EQ(pathOf(theirs.target), pathOf(ours.target));
        EXPECT_EQ(decodedPairs(queryOf(theirs.target)), decodedPairs(queryOf(ours.target)));
        // Goes by the headers of our resolved request, so those newman adds on its own are left
        // out of the comparison.
        for (const auto& [name, value] : resolved.headers) {
            if (request.body.kind == BodyKind::multipart && text::equalIgnoringCase(name, "Content-Type")) {
                EXPECT_TRUE(theirs.value(name).value_or("").starts_with("multipart/form-data; boundary="));
                continue;
            }
            EXPECT_EQ(theirs.values(name), ours.values(name)) << name;
        }
        switch (request.body.kind) {
        case BodyKind::formURLEncoded: EXPECT_EQ(decodedPairs(theirs.body), decodedPairs(ours.body)); break;
        case BodyKind::multipart:
            // The note and the file. The count also excludes a match between two bodies that could
            // not be split.
            EXPECT_EQ(ours.parts.size(), 2u);
            EXPECT_EQ(theirs.parts, ours.parts);
            break;
        default: EXPECT_EQ(theirs.body, ours.body); break;
        }
    }
}
