// The workspace store on the large workspace (20 collections x 10 folders x 50 requests, about
// 10,000 requests): opening the folder, the first saveNow() and saveNow() after one edit beside
// the floor of writing the same bytes (write, fsync, rename), reloadIfChanged() after an
// outside write, and 100 edits in a row (each an undo step), as medians of several runs; and
// the peak resident memory after the 100 edits as a multiple of the memory after opening, and
// the memory after opening and after the first save (resident and anonymous) beside the file's size, each
// measured in a fresh child process; the history file and peak memory after 26 sends of a 60 MB
// answer; the versions two concurrent writers leave after 300 creates each. Beside them, Node's
// JSON.parse and JSON.stringify of the same document, measured in the same run.
//
// Usage: StoreBenchmark [runs] [path of json-peer.mjs]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Doubles/ManualClock.h"
#include "Platform/System/Files.h"
#include "Store/WorkspaceEncoder.h"
#include "Store/WorkspaceStore.h"
#include "Support/LargeWorkspace.h"
#include "Support/Measure.h"

using namespace dovremark;
using Steady = std::chrono::steady_clock;

namespace {

using dovremark::bench::median;
using dovremark::bench::numbersAfter;
using dovremark::bench::run;

using dovremark::bench::milliseconds;

template <class F>
double time(F&& f) {
    auto start = Steady::now();
    f();
    return milliseconds(Steady::now() - start);
}

// kB from /proc/self/status.
long statusField(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.starts_with(prefix)) return std::atol(line.c_str() + prefix.size());
    return -1;
}

void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // resets VmHWM to the current VmRSS
}

std::vector<UUID> requestIDs(const Workspace& w, std::size_t count) {
    std::vector<UUID> ids;
    for (const auto& c : w.collections)
        for (const auto& id : Tree::allIDs(c.items))
            if (ids.size() < count && Tree::firstRequestWithID(c.items, id)) ids.push_back(id);
    return ids;
}

// 100 edits of different requests, each its own undo step (the clock moves past the window).
void hundredEdits(WorkspaceStore& store, ManualClock& clock, const std::vector<UUID>& ids, int round) {
    for (std::size_t i = 0; i < 100; ++i) {
        APIRequest r = *store.request(ids[i % ids.size()]);
        r.url = "https://edited.example.com/" + std::to_string(round) + "/" + std::to_string(i);
        store.update(r);
        clock.advance(3);
    }
}

WorkspaceStore::Options optionsWith(std::shared_ptr<ManualClock> clock) {
    WorkspaceStore::Options o;
    o.clock = std::move(clock);
    return o;  // a NeverMainQueue, as the server has
}

// The child's memory scenario: prints "<rss after open kB> <peak after edits kB> <rss after
// edits kB> <undo steps> <rss after a save kB>".
int memoryChild(const std::string& folder) {
    auto clock = std::make_shared<ManualClock>();
    WorkspaceStore store(folder, optionsWith(clock));
    auto ids = requestIDs(store.workspace(), 5000);
    const long afterOpen = statusField("VmRSS");
    resetPeak();
    hundredEdits(store, *clock, ids, 0);
    const long peak = statusField("VmHWM");
    const long afterEdits = statusField("VmRSS");
    store.saveNow();  // from now on the encoder keeps the bytes of every request
    const long afterSave = statusField("VmRSS");
    std::printf("%ld %ld %ld %zu %ld\n", afterOpen, peak, afterEdits, store.undoStack().undoCount(), afterSave);
    return 0;
}

// The memory of a session that opens the workspace and saves one edit, then another: prints,
// after opening, after the first save and after the second, "<resident kB> <anonymous kB>".
// The anonymous part is what the process wrote (the heap, the stacks); the rest of the resident
// memory is pages of the program's and its shared libraries' files.
int saveChild(const std::string& folder) {
    auto clock = std::make_shared<ManualClock>();
    WorkspaceStore store(folder, optionsWith(clock));
    auto ids = requestIDs(store.workspace(), 2);
    std::printf("%ld %ld", statusField("VmRSS"), statusField("RssAnon"));
    for (int i = 0; i < 2; ++i) {
        APIRequest r = *store.request(ids[static_cast<std::size_t>(i)]);
        r.notes += " edited";
        store.update(r);
        store.saveNow();
        std::printf(" %ld %ld", statusField("VmRSS"), statusField("RssAnon"));
    }
    std::printf("\n");
    return 0;
}

int undoShareChild(const std::string& folder) {
    auto clock = std::make_shared<ManualClock>();
    WorkspaceStore store(folder, optionsWith(clock));
    auto ids = requestIDs(store.workspace(), 5000);
    const long afterOpen = statusField("VmRSS");
    APIRequest first = *store.request(ids.back());
    first.notes += " first";
    store.update(first);  // takes the automatic version
    clock->advance(3);
    const long afterFirst = statusField("VmRSS");
    resetPeak();
    hundredEdits(store, *clock, ids, 0);
    const long peak = statusField("VmHWM");
    std::printf("%ld %ld %ld %zu\n", afterOpen, afterFirst, peak, store.undoStack().undoCount());
    return 0;
}

// Two stores on one folder, each on its own thread as two server processes would be, making
// `creates` requests each through edit(); every save of one takes over the other's document.
// Prints how many versions that leaves and their size beside the workspace's.
void concurrentWriters(const std::string& bytes, int creates) {
    char pattern[] = "/tmp/dovremark-store-bench-two-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    const std::string folder = pattern;
    Files::writeAtomically(Files::join(folder, "workspace.json"), bytes);
    std::vector<bool> saved(2, true);
    auto writer = [&](int k) {
        WorkspaceStore store(folder);  // the system clock, as a server has
        for (int i = 0; i < creates; ++i) {
            const bool ok = store.edit([&] {
                store.addRequest(APIRequest::make("w" + std::to_string(k) + "-" + std::to_string(i), "https://example.com"),
                    store.workspace().collections[0].id, std::nullopt);
            });
            if (!ok) saved[static_cast<std::size_t>(k)] = false;
        }
    };
    const double took = time([&] {
        std::thread other(writer, 1);
        writer(0);
        other.join();
    });
    std::size_t count = 0, total = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Files::join(folder, "versions"), ec)) {
        ++count;
        total += static_cast<std::size_t>(entry.file_size(ec));
    }
    const auto document = Files::read(Files::join(folder, "workspace.json"));
    const double documentMB = document ? static_cast<double>(document->bytes.size()) / 1e6 : 0;
    std::printf("two writers x %d creates on one folder: %.1f s; versions/ holds %zu files, %.1f MB = %.1fx the "
                "workspace's %.1f MB (one full copy per takeover would be about %d files)%s\n",
        creates, took / 1000, count, static_cast<double>(total) / 1e6,
        documentMB > 0 ? static_cast<double>(total) / 1e6 / documentMB : 0.0, documentMB, 2 * creates,
        saved[0] && saved[1] ? "" : "; some saves failed");
    std::filesystem::remove_all(folder, ec);
}

// The history of one request after 26 sends of a large answer, in a fresh process: prints
// "<file bytes> <peak kB> <resident before kB> <first record ms> <last record ms>".
int historyChild(const std::string& folder, std::size_t bodyBytes, int sends) {
    WorkspaceStore store(folder);
    const UUID id = store.workspace().collections[0].items[0].id();
    StoredResponse response;
    response.requestID = id;
    response.url = "https://example.com/large";
    response.status = 200;
    response.body = std::string(bodyBytes, 'x');
    const long before = statusField("VmRSS");
    resetPeak();
    double first = 0, last = 0;
    for (int i = 0; i < sends; ++i) {
        response.id = UUID::random();
        last = time([&] { store.recordAndFlush(response); });
        if (i == 0) first = last;
    }
    const long peak = statusField("VmHWM");
    std::error_code ec;
    const auto size = std::filesystem::file_size(store.histories().filePath(id), ec);
    std::printf("%llu %ld %ld %.1f %.1f\n", static_cast<unsigned long long>(size), peak, before, first, last);
    return 0;
}

struct PeerFigures {
    double parseMs = 0;
    double stringifyMs = 0;
};

std::optional<PeerFigures> runPeer(const std::string& script, const std::string& file, int runs) {
    auto output = run("node '" + script + "' '" + file + "' " + std::to_string(runs) + " 2>/dev/null");
    auto parse = numbersAfter(output, "parseMs");
    auto stringify = numbersAfter(output, "stringifyMs");
    if (parse.empty() || stringify.empty()) return std::nullopt;
    return PeerFigures{median(parse), median(stringify)};
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--memory-child") return memoryChild(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--undo-share-child") return undoShareChild(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--save-child") return saveChild(argv[2]);
    if (argc == 5 && std::string(argv[1]) == "--history-child")
        return historyChild(argv[2], static_cast<std::size_t>(std::atoll(argv[3])), std::atoi(argv[4]));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string peerScript =
        argc > 2 ? argv[2] : (std::filesystem::path(__FILE__).parent_path() / "peers" / "json-peer.mjs").string();

    char pattern[] = "/tmp/dovremark-store-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string folder = pattern;
    const std::string document = Files::join(folder, "workspace.json");

    const Workspace large = bench::largeWorkspace();
    const std::string bytes = encodeWorkspaceDocument(large);
    Files::writeAtomically(document, bytes);
    std::size_t requests = 0;
    for (const auto& c : large.collections) requests += Tree::allRequests(c.items).size();
    std::printf("Workspace: %zu collections, %zu requests, %.1f MB as workspace.json; %d runs each\n",
        large.collections.size(), requests, static_cast<double>(bytes.size()) / 1e6, runs);

    auto clock = std::make_shared<ManualClock>();
    std::vector<double> open, save, reload, edits;
    {
        WorkspaceStore warm(folder, optionsWith(clock));  // warms the page cache and allocators
    }
    for (int i = 0; i < runs; ++i) {
        std::optional<WorkspaceStore> store;
        open.push_back(time([&] { store.emplace(folder, optionsWith(clock)); }));
    }

    WorkspaceStore store(folder, optionsWith(clock));
    const auto ids = requestIDs(store.workspace(), 5000);
    // The first save after opening encodes everything; the later ones only what changed.
    double firstSave = 0;
    {
        APIRequest r = *store.request(ids.back());
        r.notes += " first";
        clock->advance(3);
        store.update(r);
        firstSave = time([&] { store.saveNow(); });
    }
    // Each save is paired with the floor measured beside it: the atomic write (write, fsync,
    // rename) of the bytes of a save, so that both see the same disk at about the same time.
    std::vector<double> writeOnly, ratios;
    const std::string scratch = Files::join(folder, "scratch.bin");
    for (int i = 0; i < runs; ++i) {
        APIRequest r = *store.request(ids[static_cast<std::size_t>(i) * 7]);
        r.notes += " edited";
        clock->advance(3);
        store.update(r);
        // The floor of the previous save's bytes before this save, or of this save's after it, by
        // turns, so that neither always follows the other's write.
        auto floor = [&] {
            const std::string written = Files::read(document)->bytes;
            writeOnly.push_back(time([&] { Files::writeAtomically(scratch, written); }));
        };
        if (i % 2 == 1) floor();
        bool ok = false;
        save.push_back(time([&] { ok = store.saveNow(); }));
        if (!ok) std::printf("save failed: %s\n", store.lastError().value_or("").c_str());
        if (i % 2 == 0) floor();
        ratios.push_back(save.back() / writeOnly.back());
    }

    // The encoding of a save, in full and after one edit (with the fingerprint of the bytes).
    std::vector<double> encodeOnly, incremental;
    WorkspaceEncoder encoder;
    Workspace edited = store.workspace();
    encoder.encode(edited);
    for (int i = 0; i < runs; ++i) {
        encodeOnly.push_back(time([&] { (void)encodeWorkspaceDocument(edited); }));
        APIRequest r = *store.request(ids[static_cast<std::size_t>(i) * 13 + 5]);
        r.notes += " again";
        for (std::size_t c = 0; c < edited.collections.size(); ++c)
            if (Tree::replaceRequest(edited.collections.mutableAt(c).items, r)) break;
        incremental.push_back(time([&] { DocumentFingerprint::of(encoder.encode(edited)); }));
    }
    std::filesystem::remove(scratch);

    // Outside writes: each a different document, as another process would write it.
    Workspace outside = store.workspace();
    for (int i = 0; i < runs; ++i) {
        clock->advance(700);  // each takeover also takes a version "Before external change"
        APIRequest r = *store.request(ids[static_cast<std::size_t>(i) * 11 + 1]);
        r.url = "https://outside.example.com/" + std::to_string(i);
        for (std::size_t c = 0; c < outside.collections.size(); ++c) {
            if (Tree::firstRequestWithID(outside.collections[c].items, r.id)) {
                Tree::replaceRequest(outside.collections.mutableAt(c).items, r);
                break;
            }
        }
        Files::writeAtomically(document, encodeWorkspaceDocument(outside));
        reload.push_back(time([&] { store.reloadIfChanged(); }));
        if (!(store.workspace() == outside)) std::printf("reload did not take the outside change over\n");
    }

    for (int i = 0; i < runs; ++i) edits.push_back(time([&] { hundredEdits(store, *clock, ids, i + 1); }));

    std::printf("open folder (read, decode):           median %8.2f ms (%s)\n", median(open), bench::spread(open).c_str());
    std::printf("first saveNow() after opening:        %8.2f ms (encodes everything once)\n", firstSave);
    std::printf("saveNow() after one edit:             median %8.2f ms (%s)\n", median(save), bench::spread(save).c_str());
    std::printf("  encoding after one edit, with the fingerprint: median %.2f ms (%s); a full encode: median %.2f ms "
                "(%s), %.1fx of it\n",
        median(incremental), bench::spread(incremental).c_str(), median(encodeOnly), bench::spread(encodeOnly).c_str(),
        median(encodeOnly) / median(incremental));
    std::printf("  floor: writing + fsync + rename of the same bytes, beside each save: median %.2f ms (%s); "
                "saveNow() is %.2fx of it, median of the pairs (%s) (goal: at most 1.3x)\n",
        median(writeOnly), bench::spread(writeOnly).c_str(), median(ratios), bench::spread(ratios).c_str());
    std::printf("reloadIfChanged() after outside write: median %8.2f ms (with its version and undo step)\n",
        median(reload));
    std::printf("100 edits, each an undo step:          median %8.2f ms (%.3f ms per edit)\n", median(edits),
        median(edits) / 100);

    // Memory, in a fresh process so that the figures belong to one store alone.
    char self[4096];
    ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (len > 0) {
        self[len] = '\0';
        Files::writeAtomically(document, bytes);
        auto out = run(std::string("'") + self + "' --memory-child '" + folder + "'");
        long afterOpen = 0, peak = 0, afterEdits = 0, afterSave = 0;
        std::size_t steps = 0;
        if (std::sscanf(out.c_str(), "%ld %ld %ld %zu %ld", &afterOpen, &peak, &afterEdits, &steps, &afterSave) == 5 &&
            afterOpen > 0) {
            std::printf("memory: %.1f MB resident after opening = %.2fx the file's %.1f MB; "
                        "after 100 edits (%zu undo steps) peak %.1f MB = %.3fx, resident %.1f MB = %.3fx\n",
                afterOpen / 1024.0, afterOpen * 1024.0 / static_cast<double>(bytes.size()),
                static_cast<double>(bytes.size()) / 1048576.0, steps, peak / 1024.0,  // MB of 2^20 bytes, as the kB above
                static_cast<double>(peak) / static_cast<double>(afterOpen), afterEdits / 1024.0,
                static_cast<double>(afterEdits) / static_cast<double>(afterOpen));
            std::printf("memory after those edits and a save: %.1f MB resident = %.2fx the file (the encoder keeps the "
                        "bytes of every request for the next save)\n",
                afterSave / 1024.0, afterSave * 1024.0 / static_cast<double>(bytes.size()));
        } else {
            std::printf("memory: the child process gave no figures\n");
        }
        Files::writeAtomically(document, bytes);  // the first child saved its edits
        out = run(std::string("'") + self + "' --save-child '" + folder + "'");
        long resident[3] = {0, 0, 0}, anonymous[3] = {0, 0, 0};
        if (std::sscanf(out.c_str(), "%ld %ld %ld %ld %ld %ld", &resident[0], &anonymous[0], &resident[1], &anonymous[1],
                &resident[2], &anonymous[2]) == 6 &&
            anonymous[0] > 0) {
            const double fileKB = static_cast<double>(bytes.size()) / 1024.0;
            // The goal is stated for the resident total. The anonymous pages (what the process
            // wrote: the heap, the stacks) are the store's own part of it and are printed beside
            // it, with the pages of the benchmark's program and shared library files (ICU,
            // libcrypto, the C++ runtime, shared with every process that maps them).
            auto goal = [&](const char* when, int i) {
                const double ratio = static_cast<double>(resident[i]) / fileKB;
                std::printf("   GOAL memory %s: %.1f MB resident = %.2fx the file goal <= 2.0x: %s (anonymous %.1f MB = "
                            "%.2fx; %.1f MB pages of program and library files)",
                    when, resident[i] / 1024.0, ratio, ratio <= 2.0 ? "met" : "MISSED", anonymous[i] / 1024.0,
                    static_cast<double>(anonymous[i]) / fileKB, (resident[i] - anonymous[i]) / 1024.0);
            };
            goal("after opening", 0);
            std::printf("\n");
            goal("after the first save (one edit, its automatic version, saveNow)", 1);
            std::printf("; after a second edit and save %.2fx resident, %.2fx anonymous\n",
                static_cast<double>(resident[2]) / fileKB, static_cast<double>(anonymous[2]) / fileKB);
        }
        Files::writeAtomically(document, bytes);
        out = run(std::string("'") + self + "' --undo-share-child '" + folder + "'");
        long afterFirst = 0;
        if (std::sscanf(out.c_str(), "%ld %ld %ld %zu", &afterOpen, &afterFirst, &peak, &steps) == 4 && afterOpen > 0) {
            std::printf("memory of the undo steps alone (first change and its automatic version made before): "
                        "+%.1f MB peak over %zu steps = %.3fx of the opened workspace\n",
                (peak - afterFirst) / 1024.0, steps,
                static_cast<double>(afterOpen + (peak - afterFirst)) / static_cast<double>(afterOpen));
        }
    }

    // Large answers: 26 sends of a 60 MB body.
    if (len > 0) {
        char historyPattern[] = "/tmp/dovremark-store-bench-history-XXXXXX";
        if (::mkdtemp(historyPattern)) {
            const std::string historyFolder = historyPattern;
            Workspace one;
            APICollection c;
            c.id = UUID::random();
            c.name = "Large";
            c.items = CollectionItems{CollectionItem(APIRequest::make("Large", "https://example.com/large"))};
            one.collections = CowVector<APICollection>{c};
            Files::writeAtomically(Files::join(historyFolder, "workspace.json"), encodeWorkspaceDocument(one));
            const std::size_t body = 60'000'000;
            const int sends = 26;
            auto out = run(std::string("'") + self + "' --history-child '" + historyFolder + "' " + std::to_string(body) +
                           " " + std::to_string(sends));
            unsigned long long fileBytes = 0;
            long peak = 0, before = 0;
            double first = 0, last = 0;
            if (std::sscanf(out.c_str(), "%llu %ld %ld %lf %lf", &fileBytes, &peak, &before, &first, &last) == 5) {
                const double file = static_cast<double>(fileBytes) / 1e6;
                // The whole process's peak (the caller's answer in it) against 3x the file plus
                // the answer, all in bytes.
                const double peakMB = static_cast<double>(peak) * 1024.0 / 1e6;
                const double boundMB = 3 * file + static_cast<double>(body) / 1e6;
                std::printf("%d sends of a %.0f MB answer: history file %.1f MB (at most 64 MiB, or the newest record "
                            "alone); peak %.1f MB resident (%.1f MB before the first) = %.2fx of 3x the file plus the "
                            "answer (%.1f MB; goal <= 1.0); record %.0f ms the first time, %.0f ms the last\n",
                    sends, static_cast<double>(body) / 1e6, file, peakMB, static_cast<double>(before) * 1024.0 / 1e6,
                    boundMB > 0 ? peakMB / boundMB : 0.0, boundMB, first, last);
            } else {
                std::printf("history: the child process gave no figures\n");
            }
            std::error_code ec;
            std::filesystem::remove_all(historyFolder, ec);
        }
    }

    concurrentWriters(bytes, 300);

    if (auto peer = runPeer(peerScript, document, runs)) {
        std::printf("peer, Node JSON.parse of the same file:     median %8.2f ms; open is %.2fx of it\n", peer->parseMs,
            median(open) / peer->parseMs);
        std::printf("peer, Node JSON.stringify(_, null, 2):      median %8.2f ms; save is %.2fx of it\n",
            peer->stringifyMs, median(save) / peer->stringifyMs);
    } else {
        std::printf("peer: node or %s not available\n", peerScript.c_str());
    }

    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
