// One serial read of the large workspace (10,000 requests): the bytes parsed and every
// collection and environment read into the model on this thread, beside the parse alone (the
// floor: simdjson's pass over the same bytes) measured in the same run; and reading the file
// from the page cache into a string (zero-filled before the read) beside a buffer of its own
// (left unwritten until the read fills it), in turns, each into fresh memory.
//
// Usage:
//   ModelReadBenchmark [runs]              medians with spread of the read and of the parse alone
//   ModelReadBenchmark --write FILE        writes the workspace's bytes to FILE
//   ModelReadBenchmark --times FILE RUNS   reads FILE RUNS times; prints {"readMs":[...]} (for paired runs)
//   ModelReadBenchmark --count [FILE]      one read between callgrind's start and stop of collection;
//       run as `valgrind --tool=callgrind --instr-atstart=no ModelReadBenchmark --count FILE`
#include <malloc.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "Model/Models.h"
#include "Platform/JSON/StoreJSON.h"
#include "Platform/System/Files.h"
#include "Support/LargeWorkspace.h"
#include "Support/Measure.h"

using namespace dovremark;
using Clock = std::chrono::steady_clock;

namespace {

using dovremark::bench::milliseconds;

std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--write" && argc > 2) {
        std::ofstream out(argv[2], std::ios::binary);
        out << encodeWorkspaceDocument(bench::largeWorkspace());
        return out ? 0 : 1;
    }
    if (mode == "--count") {
        std::string bytes = argc > 2 ? readFile(argv[2]) : encodeWorkspaceDocument(bench::largeWorkspace());
        CALLGRIND_START_INSTRUMENTATION;
        Workspace read = bench::serialRead(bytes);
        CALLGRIND_STOP_INSTRUMENTATION;  // before the workspace is destroyed
        std::printf("read %zu collections\n", read.collections.size());
        return 0;
    }
    if (mode == "--times" && argc > 3) {
        std::string bytes = readFile(argv[2]);
        int runs = std::max(1, std::atoi(argv[3]));
        std::printf("{\"readMs\":[");
        for (int i = 0; i < runs; ++i) {
            auto start = Clock::now();
            Workspace read = bench::serialRead(bytes);
            std::printf("%s%.3f", i ? "," : "", milliseconds(Clock::now() - start));
        }
        std::printf("]}\n");
        return 0;
    }

    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    Workspace workspace = bench::largeWorkspace();
    std::string bytes = encodeWorkspaceDocument(workspace);
    if (!(bench::serialRead(bytes) == workspace)) {
        std::cerr << "read gave a different workspace\n";
        return 1;
    }
    // Alternating, so that both figures see the same state of the machine.
    std::vector<double> readMs, parseMs;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        { StoreJSON::Document doc(bytes); (void)doc.root().required("version").integer(); }
        parseMs.push_back(milliseconds(Clock::now() - start));
        start = Clock::now();
        Workspace read = bench::serialRead(bytes);
        readMs.push_back(milliseconds(Clock::now() - start));
    }
    double read = bench::median(readMs), parse = bench::median(parseMs);
    std::printf("workspace: %.1f MB of JSON; medians (p25-p75) of %d alternating runs\n",
        static_cast<double>(bytes.size()) / 1e6, runs);
    std::printf("serial read (bytes to Workspace): %8.2f ms (%s)  %7.1f MB/s\n", read, bench::spread(readMs).c_str(),
        static_cast<double>(bytes.size()) / 1e3 / read);
    std::printf("parse alone (simdjson's pass):    %8.2f ms (%s)\n", parse, bench::spread(parseMs).c_str());
    std::printf("model's share of the read:        %8.2f ms (read / parse %.2fx)\n", read - parse, read / parse);

    const std::string file = (std::filesystem::temp_directory_path() /
                                 ("dovremark-read-bench-" + std::to_string(::getpid()) + ".json"))
                                 .string();
    Files::writeAtomically(file, bytes);
    // A fixed threshold: every buffer this large is mapped anew, as the first read of a session
    // is, instead of taking the memory the last one gave back.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    std::vector<double> stringMs, bufferMs;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        { auto contents = Files::read(file); }
        stringMs.push_back(milliseconds(Clock::now() - start));
        start = Clock::now();
        { auto contents = Files::readPadded(file); }
        bufferMs.push_back(milliseconds(Clock::now() - start));
    }
    std::filesystem::remove(file);
    const auto ratios = bench::ratios(bufferMs, stringMs);
    std::printf("file into a string (Files::read):      %8.2f ms (%s)\n", bench::median(stringMs),
        bench::spread(stringMs).c_str());
    std::printf("file into its own buffer (readPadded): %8.2f ms (%s); pairs %.2fx (%s)\n", bench::median(bufferMs),
        bench::spread(bufferMs).c_str(), bench::median(ratios), bench::spread(ratios).c_str());
    return 0;
}
