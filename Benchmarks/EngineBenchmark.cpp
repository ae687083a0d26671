// The request engine's speed, with a peer measured in the same run:
// - RequestBuilder::resolve of a typical request (10 headers, 10 query rows, a JSON body with
//   20 placeholders, one chained value read from a 100 KB JSON response, and again from a
//   48-byte one), as builds per second: warm (the parsed body reused) and cold (the body parsed
//   by every build) beside the cold build's floor, simdjson parsing the body plus a warm build;
// - 1,000 sequential sends through HTTPRunner to a cpp-httplib server on 127.0.0.1, beside
//   1,000 plain libcurl GETs of the same URL, each on a fresh easy handle (a fresh connection,
//   as the runner makes every exchange, asking for the same encodings), and the ratio.
//
// Usage: EngineBenchmark [exchanges] [builds]
#include <curl/curl.h>
#include <httplib.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Engine/HTTPRunner.h"
#include "Engine/RequestBuilder.h"
#include "Support/Measure.h"

using namespace dovremark;
using Clock = std::chrono::steady_clock;

namespace {

using dovremark::bench::median;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string largeJSON() {
    std::string body = "{\"session\":{\"token\":\"tok-123\",\"user\":{\"id\":42}},\"items\":[";
    for (int i = 0; body.size() < 100 * 1024; ++i) {
        if (i > 0) body += ',';
        body += "{\"id\":" + std::to_string(i) + ",\"name\":\"item number " + std::to_string(i) +
            "\",\"tags\":[\"a\",\"b\",\"c\"],\"price\":" + std::to_string(i * 1.25) + "}";
    }
    body += "]}";
    return body;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// One body, and another of the same size and shape whose first value differs: alternating
// them makes every build parse its chained body again (the resolver keeps the body it parsed
// last, and reuses it for the same bytes).
std::pair<std::string, std::string> bodies(bool large) {
    std::string a = large ? largeJSON() : std::string(R"({"session":{"token":"tok-123","user":{"id":42}}})");
    std::string b = a;
    b.replace(b.find("tok-123"), 7, "tok-456");
    return {a, b};
}

// RequestBuilder::resolve of a typical request whose Authorization header is chained to
// "Login"'s response body, in three turns per run: warm (the same response every build: its
// parsed body is reused), cold (two responses in turn: every build parses the body) and the
// cold build's floor (simdjson parsing the same bodies in turn, plus a warm build).
void builderBenchmark(int builds, bool largeResponse) {
    std::vector<KeyValue> env;
    for (int i = 0; i < 30; ++i) env.push_back(KeyValue::make("var" + std::to_string(i), "value-" + std::to_string(i)));
    env.push_back(KeyValue::make("host", "https://api.example.com"));
    env.push_back(KeyValue::make("nested", "{{var1}}/{{var2}}"));
    std::vector<KeyValue> collectionVars{KeyValue::make("apiVersion", "v2")};
    const auto [bodyA, bodyB] = bodies(largeResponse);
    auto record = [](const std::string& body) {
        StoredResponse login;
        login.id = UUID::random();
        login.status = 200;
        login.body = body;
        login.headers = KeyValues{KeyValue::make("Content-Type", "application/json")};
        return login;
    };
    // As the store's lookup does: the newest record of a history, shared with it.
    const CowVector<StoredResponse> history{record(bodyA), record(bodyB)};
    std::size_t chosen = 0;
    VariableResolver resolver({env, collectionVars}, [&](std::string_view name) -> std::shared_ptr<const StoredResponse> {
        if (name == "Login") return history.sharedElement(chosen);
        return nullptr;
    });

    APICollection collection;
    collection.id = UUID::random();
    collection.baseURL = "{{host}}/{{apiVersion}}";
    APIRequest request;
    request.id = UUID::random();
    request.method = HTTPMethod::post;
    request.url = "/users/{{var3}}/orders";
    std::vector<KeyValue> headers, query;
    for (int i = 0; i < 10; ++i) {
        headers.push_back(KeyValue::make("X-Header-" + std::to_string(i), "h-{{var" + std::to_string(i) + "}}"));
        query.push_back(KeyValue::make("q" + std::to_string(i), "{{var" + std::to_string(i + 10) + "}} x"));
    }
    headers[0] = KeyValue::make("Authorization", "Bearer {{@Login.body.session.token}}");
    request.headers = KeyValues(headers);
    request.query = KeyValues(query);
    request.body.kind = BodyKind::json;
    std::string raw = "{";
    for (int i = 0; i < 20; ++i) {
        if (i > 0) raw += ",";
        raw += "\"field" + std::to_string(i) + "\":\"{{var" + std::to_string(i % 30) + "}}\"";
    }
    raw += "}";
    request.body.raw = raw;

    auto first = RequestBuilder::resolve(request, &collection, resolver, nullptr);
    chosen = 1;
    auto second = RequestBuilder::resolve(request, &collection, resolver, nullptr);
    if (first.headers.front().second == second.headers.front().second) std::printf("builder: the two bodies read alike?\n");
    std::printf("builder: sample URL %s, %zu headers, body %zu bytes; chained value from a %zu-byte response\n",
        first.url.c_str(), first.headers.size(), first.body->size(), bodyA.size());

    const int coldBuilds = largeResponse ? std::max(1, builds / 10) : builds;
    auto perBuild = [&](int count, bool cold) {
        std::size_t sink = 0;
        auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            if (cold) chosen = static_cast<std::size_t>(i & 1);
            sink += RequestBuilder::resolve(request, &collection, resolver, nullptr).url.size();
        }
        double s = seconds(Clock::now() - start);
        if (sink == 0) std::printf("?");
        return 1e6 * s / count;  // microseconds
    };
    simdjson::dom::parser parser;
    const simdjson::padded_string paddedA(bodyA), paddedB(bodyB);
    auto perParse = [&](int count) {
        std::size_t sink = 0;
        auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            auto doc = parser.parse(i & 1 ? paddedB : paddedA);
            sink += doc.error() == simdjson::SUCCESS;
        }
        double s = seconds(Clock::now() - start);
        if (sink == 0) std::printf("?");
        return 1e6 * s / count;  // microseconds
    };
    std::vector<double> warm, cold, parse, floor;
    for (int run = 0; run < 7; ++run) {
        chosen = 0;
        warm.push_back(perBuild(builds, false));
        cold.push_back(perBuild(coldBuilds, true));
        chosen = 0;
        parse.push_back(perParse(coldBuilds));
        floor.push_back(parse.back() + warm.back());
    }
    std::printf("builder, %zu-byte response: warm %.0f builds/s (%.2f us each, %s); cold %.0f builds/s (%.2f us each, "
                "%s); simdjson parse of the body %.2f us (%s); medians of 7 runs\n",
        bodyA.size(), 1e6 / median(warm), median(warm), bench::spread(warm).c_str(), 1e6 / median(cold), median(cold),
        bench::spread(cold).c_str(), median(parse), bench::spread(parse).c_str());
    if (largeResponse) {
        const auto ratios = bench::ratios(cold, floor);
        bench::printGoal("builder: the cold build / (simdjson parse of the body + a warm build)", ratios, "<= 1.3x",
            median(ratios) <= 1.3);
    }
}

void runnerBenchmark(int exchanges) {
    httplib::Server server;
    server.Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ping";

    HTTPRunner runner;
    APIRequest original;
    original.id = UUID::random();
    ResolvedRequest request;
    request.url = url;
    request.headers = {{"Accept", "text/plain"}};
    auto runnerRun = [&] {
        auto start = Clock::now();
        int ok = 0;
        for (int i = 0; i < exchanges; ++i) ok += runner.send(request, original).status == 200;
        double s = seconds(Clock::now() - start);
        if (ok != exchanges) std::printf("runner: only %d of %d exchanges succeeded\n", ok, exchanges);
        return s;
    };
    auto curlFresh = [&] {
        auto start = Clock::now();
        int ok = 0;
        for (int i = 0; i < exchanges; ++i) {
            CURL* h = curl_easy_init();
            curl_slist* headers = curl_slist_append(nullptr, "Accept: text/plain");
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");  // what the runner asks for
            curl_easy_setopt(h, CURLOPT_USERAGENT, "Dovremark/1.0");
            long status = 0;
            if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            ok += status == 200;
            curl_slist_free_all(headers);
            curl_easy_cleanup(h);
        }
        double s = seconds(Clock::now() - start);
        if (ok != exchanges) std::printf("libcurl: only %d of %d exchanges succeeded\n", ok, exchanges);
        return s;
    };
    runner.send(request, original);  // warm up both paths
    curlFresh();
    std::vector<double> ours, fresh;
    for (int run = 0; run < 3; ++run) {
        ours.push_back(runnerRun());
        fresh.push_back(curlFresh());
    }
    double o = median(ours), f = median(fresh);
    std::printf("runner: %d sequential sends through HTTPRunner: median %.1f ms (%.1f us per exchange)\n", exchanges,
        o * 1000, o * 1e6 / exchanges);
    std::printf("peer:   %d plain libcurl GETs, fresh easy handle each: median %.1f ms (%.1f us per exchange)\n",
        exchanges, f * 1000, f * 1e6 / exchanges);
    std::printf("ratio:  HTTPRunner / plain libcurl = %.2fx per exchange (goal: within 1.2x)\n", o / f);
    server.stop();
    thread.join();
}

} // namespace

int main(int argc, char** argv) {
    int exchanges = argc > 1 ? std::atoi(argv[1]) : 1000;
    int builds = argc > 2 ? std::atoi(argv[2]) : 50000;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    builderBenchmark(builds, true);
    builderBenchmark(builds, false);
    runnerBenchmark(exchanges);
    return 0;
}
