// The order-preserving JSON reader and the display formatter, on a generated 10 MB response body
// and on the 23 MB workspace document, each as the median of several runs, beside Node's
// JSON.parse and JSON.stringify(JSON.parse(x), null, 2) of the same bytes measured in the same
// run, and beside simdjson's DOM parse of the same bytes.
//
// Usage: JSONBenchmark [runs] [path of json-peer.mjs]
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "Engine/JSONFormat.h"
#include "Engine/JSONValue.h"
#include "Model/Models.h"
#include "Support/LargeWorkspace.h"
#include "Support/Measure.h"

using namespace dovremark;
using Clock = std::chrono::steady_clock;

namespace {

using dovremark::bench::median;
using dovremark::bench::numbersAfter;

using dovremark::bench::milliseconds;

// A compact API response of about `bytes` bytes: a page of records with ids, texts (some with
// escapes and non-ASCII letters), numbers of every form, booleans, nulls and nested arrays.
std::string responseBody(std::size_t bytes) {
    static const char* const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
        "india", "juliett", "kilo", "lima", "mike", "november", "oscar", "papa"};
    std::string out = "{\"page\":1,\"perPage\":100,\"data\":[";
    std::uint64_t state = 0x5EED;
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        if (i) out += ',';
        out += "{\"id\":" + std::to_string(i) + ",\"uuid\":\"";
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "%08llx-%04llx-4%03llx-a%03llx-%012llx",
            static_cast<unsigned long long>(next() & 0xFFFFFFFF), static_cast<unsigned long long>(next() & 0xFFFF),
            static_cast<unsigned long long>(next() & 0xFFF), static_cast<unsigned long long>(next() & 0xFFF),
            static_cast<unsigned long long>(next() & 0xFFFFFFFFFFFF));
        out += uuid;
        out += "\",\"name\":\"";
        out += words[next() % 16];
        out += ' ';
        out += words[next() % 16];
        out += "\",\"email\":\"user" + std::to_string(i) + "@example.com\",\"active\":";
        out += next() % 2 ? "true" : "false";
        out += ",\"score\":" + std::to_string(next() % 10000) + "." + std::to_string(next() % 100);
        out += ",\"balance\":-" + std::to_string(next() % 100000) + "e-2";
        out += ",\"manager\":null,\"tags\":[";
        for (int t = 0; t < 4; ++t) out += (t ? ",\"" : "\"") + std::string(words[next() % 16]) + "\"";
        out += "],\"address\":{\"street\":\"" + std::to_string(next() % 999) + " Main St\",\"city\":\"Trondheim\",";
        out += "\"note\":\"Caf\\u00e9 \\\"Blåbær\\\" \\/ line\\nbreak\",\"geo\":[63.4305,10.3951]},";
        out += "\"bio\":\"";
        for (int w = 0; w < 12; ++w) out += std::string(w ? " " : "") + words[next() % 16];
        out += "\"}";
    }
    out += "],\"meta\":{\"total\":123456,\"next\":\"https://api.example.com/v1/users?page=2\"}}";
    return out;
}

struct PeerFigures {
    double parseMs = 0;
    double stringifyMs = 0;
    double parseAndStringifyMs = 0;  // median of the per-run sums
};

std::optional<PeerFigures> runPeer(const std::string& script, const std::string& bytes, int runs) {
    std::string file = (std::filesystem::temp_directory_path() /
                        ("dovremark-json-bench-" + std::to_string(getpid()) + ".json"))
                           .string();
    {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
    std::string output = bench::run("node '" + script + "' '" + file + "' " + std::to_string(runs) + " 2>/dev/null");
    std::filesystem::remove(file);
    auto parse = numbersAfter(output, "parseMs");
    auto stringify = numbersAfter(output, "stringifyMs");
    if (parse.empty() || parse.size() != stringify.size()) return std::nullopt;
    std::vector<double> sums;
    for (std::size_t i = 0; i < parse.size(); ++i) sums.push_back(parse[i] + stringify[i]);
    return PeerFigures{median(parse), median(stringify), median(sums)};
}

template <class F>
std::vector<double> timed(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        f();
        ms.push_back(milliseconds(Clock::now() - start));
    }
    return ms;
}

void spread(const char* label, const std::vector<double>& ms, double bytes) {
    double lo = *std::min_element(ms.begin(), ms.end());
    double hi = *std::max_element(ms.begin(), ms.end());
    std::printf("  %-36s %9.2f ms  (%.2f to %.2f)  %7.1f MB/s\n", label, median(ms), lo, hi, bytes / 1e3 / median(ms));
}

void ratio(const char* label, double peer, double ours, const char* goal) {
    std::printf("  %-36s %9.2fx faster%s\n", label, peer / ours, goal);
}

int measure(const char* title, const std::string& bytes, int runs, const std::string& peerScript) {
    double size = static_cast<double>(bytes.size());
    std::printf("%s: %.1f MB; medians of %d runs (lowest to highest)\n", title, size / 1e6, runs);

    JSONValue keep = JSONParser::parse(bytes);  // warm-up, and the value the writer writes
    std::vector<double> parseMs, destroyMs;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        std::optional<JSONValue> value = JSONParser::parse(bytes);
        auto parsed = Clock::now();
        value.reset();
        parseMs.push_back(milliseconds(parsed - start));
        destroyMs.push_back(milliseconds(Clock::now() - parsed));
    }

    simdjson::dom::parser simd;
    simdjson::padded_string padded(bytes);
    if (simd.parse(padded).error()) {
        std::cerr << "simdjson refused the bytes\n";
        return 1;
    }
    auto simdMs = timed(runs, [&] {
        auto doc = simd.parse(padded);
        if (doc.error()) std::abort();
    });

    std::size_t prettySize = 0, writtenSize = 0;
    auto prettyMs = timed(runs, [&] { prettySize = JSONFormat::prettyPrinted(bytes, "  ").size(); });
    auto minifiedMs = timed(runs, [&] {
        if (JSONFormat::minified(bytes).empty()) std::abort();
    });
    auto serializeMs = timed(runs, [&] { writtenSize = JSONParser::serialize(keep, "  ", 0).size(); });
    auto parseAndSerializeMs = timed(runs, [&] { writtenSize = JSONParser::serialize(JSONParser::parse(bytes)).size(); });

    spread("JSONParser::parse", parseMs, size);
    spread("  freeing the parsed value", destroyMs, size);
    spread("simdjson DOM parse (padded input)", simdMs, size);
    spread("JSONFormat::prettyPrinted", prettyMs, size);
    spread("JSONFormat::minified", minifiedMs, size);
    spread("JSONParser::serialize (of the value)", serializeMs, size);
    spread("parse + serialize", parseAndSerializeMs, size);
    std::printf("  pretty text %.1f MB, serialized %.1f MB\n", static_cast<double>(prettySize) / 1e6,
        static_cast<double>(writtenSize) / 1e6);

    double parse = median(parseMs);
    std::printf("  %-36s %9.2fx simdjson's time\n", "JSONParser::parse", parse / median(simdMs));
    auto peer = runPeer(peerScript, bytes, runs);
    if (peer) {
        std::printf("  %-36s %9.2f ms\n", "node JSON.parse", peer->parseMs);
        std::printf("  %-36s %9.2f ms\n", "node JSON.stringify(v, null, 2)", peer->stringifyMs);
        std::printf("  %-36s %9.2f ms\n", "node stringify(parse(x), null, 2)", peer->parseAndStringifyMs);
        ratio("parse vs node JSON.parse", peer->parseMs, parse, " (goal >= 2x)");
        ratio("prettyPrinted vs node parse+stringify", peer->parseAndStringifyMs, median(prettyMs), " (goal >= 2x)");
        ratio("parse + serialize vs the same", peer->parseAndStringifyMs, median(parseAndSerializeMs), "");
        ratio("serialize vs node stringify", peer->stringifyMs, median(serializeMs), "");
    } else {
        std::printf("  node peer: not available (%s)\n", peerScript.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::string peerScript = argc > 2 ? argv[2]
                                      : (std::filesystem::path(__FILE__).parent_path() / "peers" / "json-peer.mjs").string();
    if (int rc = measure("response body", responseBody(10'000'000), runs, peerScript)) return rc;
    std::string workspace = encodeWorkspaceDocument(bench::largeWorkspace());
    return measure("workspace.json", workspace, runs, peerScript);
}
