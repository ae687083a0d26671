// The request engine's speed, with a peer measured in the same run:
// - RequestBuilder::resolve of a typical request (10 headers, 10 query rows, a JSON body with
//   20 placeholders, one chained value read from a 100 KB JSON response), as builds per second;
// - 1,000 sequential sends through HTTPRunner to a cpp-httplib server on 127.0.0.1, beside
//   1,000 plain libcurl GETs of the same URL, each on a fresh easy handle (a fresh connection,
//   as the runner makes every exchange, asking for the same encodings), and the ratio.
//
// Usage: EngineBenchmark [exchanges] [builds]
#include <curl/curl.h>
#include <httplib.h>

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

void builderBenchmark(int builds, bool largeResponse) {
    std::vector<KeyValue> env;
    for (int i = 0; i < 30; ++i) env.push_back(KeyValue::make("var" + std::to_string(i), "value-" + std::to_string(i)));
    env.push_back(KeyValue::make("host", "https://api.example.com"));
    env.push_back(KeyValue::make("nested", "{{var1}}/{{var2}}"));
    std::vector<KeyValue> collectionVars{KeyValue::make("apiVersion", "v2")};
    StoredResponse login;
    login.id = UUID::random();
    login.status = 200;
    login.body = largeResponse ? largeJSON() : std::string(R"({"session":{"token":"tok-123","user":{"id":42}}})");
    login.headers = KeyValues{KeyValue::make("Content-Type", "application/json")};
    // As the store's lookup does: the newest record of a history, shared with it.
    const CowVector<StoredResponse> history{login};
    VariableResolver resolver({env, collectionVars}, [&](std::string_view name) -> std::shared_ptr<const StoredResponse> {
        if (name == "Login") return history.sharedElement(0);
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
    if (largeResponse) {
        std::printf("builder: sample URL %s, %zu headers, body %zu bytes\n", first.url.c_str(), first.headers.size(),
            first.body->size());
    }
    std::vector<double> rates;
    for (int run = 0; run < 5; ++run) {
        auto start = Clock::now();
        std::size_t sink = 0;
        for (int i = 0; i < builds; ++i) sink += RequestBuilder::resolve(request, &collection, resolver, nullptr).url.size();
        double s = seconds(Clock::now() - start);
        rates.push_back(builds / s);
        if (sink == 0) std::printf("?");
    }
    if (largeResponse) {
        std::printf("builder: RequestBuilder::resolve, chained value from a %zu-byte response: median %.0f builds/s "
                    "(%.2f us each) over 5 runs of %d (goal: above 150000)\n",
            login.body.size(), median(rates), 1e6 / median(rates), builds);
    } else {
        std::printf("builder: the same request, chained value from a %zu-byte response: median %.0f builds/s "
                    "(%.2f us each)\n",
            login.body.size(), median(rates), 1e6 / median(rates));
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
