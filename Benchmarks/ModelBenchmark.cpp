// Reading, writing and copying a large workspace (20 collections x 10 folders x 50 requests),
// each as the median of several runs, beside Node's JSON.parse and JSON.stringify(..., null, 2)
// of the same bytes measured in the same run.
//
// Usage: ModelBenchmark [runs] [path of json-peer.mjs]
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

#include "Model/Models.h"
#include "Platform/JSON/StoreJSON.h"
#include "Support/LargeWorkspace.h"
#include "Support/Measure.h"

using namespace dovremark;
using Clock = std::chrono::steady_clock;

namespace {

using dovremark::bench::median;
using dovremark::bench::numbersAfter;

using dovremark::bench::milliseconds;

// Medians of Node's runs, read from the peer's one line of JSON.
struct PeerFigures {
    double parseMs = 0;
    double stringifyMs = 0;
};

// Yields nothing when the pipe can't be opened, the command exits with a non-zero status or either
// figure is missing, so the caller has one case to handle. A missing node shows up in the exit
// status from pclose, since popen starts a shell and succeeds all the same.
std::optional<PeerFigures> runPeer(const std::string& script, const std::string& file, int runs) {
    std::string command = "node '" + script + "' '" + file + "' " + std::to_string(runs) + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    // The output has been read to its end by now, so the child can't be stuck on a full pipe while
    // pclose waits for it.
    if (pclose(pipe) != 0) return std::nullopt;
    auto parse = numbersAfter(output, "parseMs");
    auto stringify = numbersAfter(output, "stringifyMs");
    if (parse.empty() || stringify.empty()) return std::nullopt;
    return PeerFigures{median(parse), median(stringify)};
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that isn't a number, so "0" and "abc" both mean one run; the medians
    // below therefore have at least one sample.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    // The default path comes from where this source stood at compile time, not from the working
    // directory or the executable's place.
    std::string peerScript = argc > 2 ? argv[2]
                                      : (std::filesystem::path(__FILE__).parent_path() / "peers" / "json-peer.mjs").string();

    Workspace workspace = bench::largeWorkspace();
    std::string bytes = encodeWorkspaceDocument(workspace);
    std::size_t requests = 0;
    for (const auto& c : workspace.collections) requests += Tree::allRequests(c.items).size();

    std::vector<double> readMs, writeMs, copyEditMs;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        Workspace read = decodeWorkspaceDocument(bytes);
        // The sample is taken before the comparison below and before the workspace is destroyed,
        // so neither counts as reading time.
        readMs.push_back(milliseconds(Clock::now() - start));
        if (i == 0 && !(read == workspace)) {
            std::cerr << "read gave a different workspace\n";
            return 1;
        }
    }
    // The same read on one thread: what a document with a single collection costs per byte.
    std::vector<double> serialReadMs;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        Workspace read = bench::serialRead(bytes);
        serialReadMs.push_back(milliseconds(Clock::now() - start));
    }
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        std::string written = encodeWorkspaceDocument(workspace);
        writeMs.push_back(milliseconds(Clock::now() - start));
        // Compared after the clock has stopped, and on every run, so the encoder must give
        // identical bytes each time.
        if (written != bytes) {
            std::cerr << "write gave different bytes\n";
            return 1;
        }
    }
    // The copy gets at least 101 samples whatever was asked for: 9 runs give 101, 200 runs give
    // 200.
    int copyRuns = std::max(runs, 101);
    for (int i = 0; i < copyRuns; ++i) {
        auto start = Clock::now();
        Workspace copy = workspace;
        // The timed part covers the copy and the whole path down to one request. The fixed indices
        // need at least 11 collections, 6 items in the eleventh and 26 in that folder.
        Folder* folder = copy.collections.mutate()[10].items.mutableAt(5).mutableFolder();
        folder->items.mutableAt(25).mutableRequest()->name = "Edited " + std::to_string(i);
        copyEditMs.push_back(milliseconds(Clock::now() - start));
        // Two separate faults are caught: an edit that never reached the copy, and one that leaked
        // through to the original.
        if (i == 0 && (copy == workspace || workspace.collections[10].items[5].folder()->items[25].request()->name ==
                                                 "Edited 0")) {
            std::cerr << "the copy and edit did not stay apart\n";
            return 1;
        }
    }

    // The peer reads the same bytes from a file.
    std::string file = (std::filesystem::temp_directory_path() / ("dovremark-model-bench-" + std::to_string(getpid()) + ".json")).string();
    {
        // The inner block closes the stream, which flushes it, before the peer opens the file.
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
    auto peer = runPeer(peerScript, file, runs);
    std::filesystem::remove(file);

    double read = median(readMs), write = median(writeMs), copyEdit = median(copyEditMs);
    std::printf("workspace: %zu collections, %zu requests, %.1f MB of JSON; medians of %d runs (copy: %d)\n",
        workspace.collections.size(), requests, static_cast<double>(bytes.size()) / 1e6, runs, copyRuns);
    // Bytes / 1e3 / ms equals MB/s: 12,000,000 bytes in 40 ms give 12,000 / 40 = 300 MB/s.
    std::printf("read  (bytes to Workspace):   %9.2f ms  %7.1f MB/s\n", read, static_cast<double>(bytes.size()) / 1e3 / read);
    std::printf("read on one thread:           %9.2f ms  (collections are read in parallel above)\n", median(serialReadMs));
    std::printf("write (Workspace to bytes):   %9.2f ms  %7.1f MB/s\n", write, static_cast<double>(bytes.size()) / 1e3 / write);
    std::printf("copy + one request edit:      %9.4f ms\n", copyEdit);
    if (peer) {
        std::printf("node JSON.parse:              %9.2f ms\n", peer->parseMs);
        std::printf("node JSON.stringify(v,null,2):%9.2f ms\n", peer->stringifyMs);
        // The peer's time is divided by ours, so 50 ms against 20 ms prints 2.50x, and a figure
        // below 1 means node was quicker.
        std::printf("ratio read  / node parse:     %9.2fx faster (goal >= 2x)\n", peer->parseMs / read);
        std::printf("ratio one-thread read / parse:%9.2fx faster\n", peer->parseMs / median(serialReadMs));
        std::printf("ratio write / node stringify: %9.2fx faster (goal >= 2x)\n", peer->stringifyMs / write);
    } else {
        std::printf("node peer: not available (%s)\n", peerScript.c_str());
    }
    // Goals are only printed: a missed one, like an absent peer, still ends with status 0. Only
    // the failed comparisons above return 1.
    std::printf("copy + edit goal: under 1 ms: %s\n", copyEdit < 1.0 ? "met" : "not met");
    return 0;
}
