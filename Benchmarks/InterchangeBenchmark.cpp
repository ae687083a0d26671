// The interchange converters' speed, with peers measured in the same run:
// - PostmanFormat::exportCollection of one collection of 10,000 requests, beside Node's
//   JSON.stringify(_, null, 2) of the exported document (peers/json-peer.mjs), and the ratio;
// - CurlParser::tokenize of a browser's "Copy as cURL" command (16 headers, an ANSI-C quoted
//   JSON body), beside Python's shlex.split of the same text, and the ratio; and the whole
//   CurlParser::parse of it;
// - CodeGenerator::generate in all seven languages for a typical resolved request.
//
// Usage: InterchangeBenchmark [runs] [path of json-peer.mjs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Interchange/CodeGen.h"
#include "Interchange/CurlParser.h"
#include "Interchange/PostmanFormat.h"
#include "Support/LargeWorkspace.h"
#include "Support/Measure.h"

using namespace dovremark;
using Clock = std::chrono::steady_clock;

namespace {

using dovremark::bench::median;
using dovremark::bench::run;
using dovremark::bench::numbersAfter;

using dovremark::bench::milliseconds;

const std::string copiedCommand = [] {
    std::string c = "curl 'https://api.example.com/v2/orders?page=3&limit=50&sort=-created' \\\n";
    const char* headers[] = {"accept: application/json, text/plain, */*", "accept-language: en-GB,en;q=0.9",
        "authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
        "cache-control: no-cache", "content-type: application/json", "cookie: session=abc123; theme=dark; lang=en",
        "origin: https://app.example.com", "pragma: no-cache", "priority: u=1, i", "referer: https://app.example.com/orders",
        "sec-ch-ua: \"Chromium\";v=\"124\", \"Not-A.Brand\";v=\"99\"", "sec-ch-ua-mobile: ?0",
        "sec-ch-ua-platform: \"macOS\"", "sec-fetch-dest: empty", "sec-fetch-mode: cors",
        "user-agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36"};
    for (const char* h : headers) c += "  -H '" + std::string(h) + "' \\\n";
    c += "  --data-raw $'{\"items\":[{\"sku\":\"A-1\",\"qty\":2},{\"sku\":\"B-7\",\"qty\":1}],\"note\":\"Leave at the "
         "door\\r\\nThanks\\u0021\",\"gift\":false}' \\\n  --compressed";
    return c;
}();

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string peerScript =
        argc > 2 ? argv[2] : (std::filesystem::path(__FILE__).parent_path() / "peers" / "json-peer.mjs").string();

    // Export.
    auto workspace = bench::largeWorkspace(1, 20, 500);
    const APICollection& collection = workspace.collections[0];
    std::string exported = PostmanFormat::exportCollection(collection);  // warm-up
    std::vector<double> exportMs;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        exported = PostmanFormat::exportCollection(collection);
        exportMs.push_back(milliseconds(Clock::now() - start));
    }
    std::printf("export of %zu requests (%.1f MB): median %8.2f ms\n", Tree::allRequests(collection.items).size(),
        exported.size() / 1e6, median(exportMs));
    auto file = std::filesystem::temp_directory_path() / "dovremark-interchange-bench.json";
    std::ofstream(file) << exported;
    auto peer = run("node '" + peerScript + "' '" + file.string() + "' " + std::to_string(runs) + " 2>/dev/null");
    auto stringify = numbersAfter(peer, "stringifyMs");
    if (!stringify.empty()) {
        std::printf("peer, Node JSON.stringify(_, null, 2):  median %8.2f ms; export is %.2fx of it\n", median(stringify),
            median(exportMs) / median(stringify));
    } else {
        std::printf("peer: node or %s not available\n", peerScript.c_str());
    }
    std::filesystem::remove(file);

    // curl import.
    const int parses = 20000;
    std::size_t words = 0;
    auto start = Clock::now();
    for (int i = 0; i < parses; ++i) words += CurlParser::tokenize(copiedCommand).size();
    double tokenizeMs = milliseconds(Clock::now() - start);
    start = Clock::now();
    std::size_t headers = 0;
    for (int i = 0; i < parses; ++i) headers += CurlParser::parse(copiedCommand).headers.size();
    double parseMs = milliseconds(Clock::now() - start);
    std::printf("tokenize of a copied command (%zu words): %8.0f per second\n", words / parses, parses / tokenizeMs * 1000);
    std::printf("parse of the same command (%zu headers):  %8.0f per second\n", headers / parses, parses / parseMs * 1000);
    auto commandFile = std::filesystem::temp_directory_path() / "dovremark-interchange-bench.sh";
    std::ofstream(commandFile) << copiedCommand;
    auto python = run("python3 -c \"import shlex,time\ns=open('" + commandFile.string() +
        "').read()\nt=time.perf_counter()\nfor _ in range(" + std::to_string(parses) +
        "): shlex.split(s)\nprint((time.perf_counter()-t)*1000)\" 2>/dev/null");
    std::filesystem::remove(commandFile);
    if (!python.empty()) {
        double shlexMs = std::strtod(python.c_str(), nullptr);
        std::printf("peer, Python shlex.split:                 %8.0f per second; tokenize is %.1fx as fast\n",
            parses / shlexMs * 1000, shlexMs / tokenizeMs);
    } else {
        std::printf("peer: python3 not available\n");
    }

    // Snippets.
    ResolvedRequest request;
    request.method = HTTPMethod::post;
    request.url = "https://api.example.com/v2/orders?page=3&limit=50";
    for (int i = 0; i < 10; ++i) request.headers.emplace_back("X-Header-" + std::to_string(i), "value " + std::to_string(i));
    request.body = std::string(R"({"items":[{"sku":"A-1","qty":2}],"note":"Leave at the door\nThanks"})");
    request.bodyText = request.body;
    request.bodyKind = BodyKind::json;
    const int snippets = 20000;
    std::size_t bytes = 0;
    start = Clock::now();
    for (int i = 0; i < snippets; ++i)
        for (auto c : CodeGenerator::allCases) bytes += CodeGenerator(c).generate(request).size();
    double generateMs = milliseconds(Clock::now() - start);
    std::printf("snippets in all seven languages:          %8.0f sets per second (%zu bytes a set)\n",
        snippets / generateMs * 1000, bytes / snippets);
    return 0;
}
