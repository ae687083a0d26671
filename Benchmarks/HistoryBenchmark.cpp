// Workspace history on the large workspace (about 10,000 requests): the diff of two versions
// that differ in 100 requests against reading (decoding) one of them, and restoring one change
// of that diff against one save of the workspace, all measured in the same run, as medians with
// their spread. Also the request diff of two revisions of one request with a long body.
//
// Usage: HistoryBenchmark [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/System/Files.h"
#include "Store/RequestRevisions.h"
#include "Store/WorkspaceDiff.h"
#include "Store/WorkspaceStore.h"
#include "Support/LargeWorkspace.h"
#include "Support/Measure.h"

using namespace dovremark;
using Steady = std::chrono::steady_clock;

namespace {

using dovremark::bench::median;
using dovremark::bench::milliseconds;

template <class F>
double time(F&& f) {
    auto start = Steady::now();
    f();
    return milliseconds(Steady::now() - start);
}

struct Figure {
    double median, low, high;
};

Figure figure(std::vector<double> v) {
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return Figure{median(v), *lo, *hi};
}

void print(const char* what, const Figure& f) {
    std::printf("%-44s median %9.2f ms   (min %8.2f, max %8.2f)\n", what, f.median, f.low, f.high);
}

// Every 100th request of the workspace gets another URL and header value: 100 requests differ.
Workspace edited(const Workspace& base) {
    Workspace w = base;
    std::size_t n = 0;
    for (std::size_t c = 0; c < w.collections.size(); ++c) {
        for (const APIRequest& r : Tree::allRequests(w.collections[c].items)) {
            if (n++ % 100 != 0) continue;
            APIRequest changed = r;
            changed.url += "&edited=1";
            changed.headers.mutableAt(0).value = "application/xml";
            Tree::replaceRequest(w.collections.mutableAt(c).items, changed);
        }
    }
    return w;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
    const Workspace older = bench::largeWorkspace();
    const Workspace newer = edited(older);
    const std::string olderBytes = encodeWorkspaceDocument(older);
    const std::string newerBytes = encodeWorkspaceDocument(newer);
    std::printf("workspace: %zu bytes, %zu changed requests, %d runs\n\n", newerBytes.size(),
        WorkspaceDiff::changes(older, newer).size(), runs);

    // a) The diff of two versions read from their files (no shared storage) against reading one.
    std::vector<double> reads, diffs;
    std::size_t lines = 0;
    for (int i = 0; i < runs; ++i) {
        Workspace a, b;
        reads.push_back(time([&] { b = decodeWorkspaceDocument(newerBytes); }));
        a = decodeWorkspaceDocument(olderBytes);
        diffs.push_back(time([&] { lines = WorkspaceDiff::changes(a, b).size(); }));
    }
    const Figure read = figure(reads), diff = figure(diffs);
    print("reading one version (decode)", read);
    print("diff of the two versions", diff);
    std::printf("  %zu lines; diff / read = %.3f (no more than 1 wanted)\n\n", lines, diff.median / read.median);

    // b) Restoring one change of that diff against one save, in one store.
    const std::string folder = (std::filesystem::temp_directory_path() / ("dovremark-history-bench-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(folder);
    Files::createDirectories(folder);
    Files::writeAtomically(Files::join(folder, "workspace.json"), newerBytes);
    std::vector<double> restores, saves;
    {
        WorkspaceStore store(folder);
        const auto changes = WorkspaceDiff::changes(older, newer);
        for (int i = 0; i < runs && static_cast<std::size_t>(i) < changes.size(); ++i) {
            // A different line each time, so each restore writes its own version.
            restores.push_back(time([&] { store.restoreChange(changes[static_cast<std::size_t>(i)], older); }));
            saves.push_back(time([&] { store.saveNow(); }));
        }
    }
    std::filesystem::remove_all(folder);
    const Figure restore = figure(restores), save = figure(saves);
    print("restoring one change (version included)", restore);
    print("one save (saveNow)", save);
    std::printf("  restore / save = %.3f (below 1 wanted)\n\n", restore.median / save.median);

    // c) The request diff of two revisions with a body of 1,500 lines, one line changed.
    APIRequest r1 = *Tree::firstRequestWithID(older.collections[0].items, Tree::allRequests(older.collections[0].items)[0].id);
    r1.body.kind = BodyKind::text;
    r1.body.raw.clear();
    for (int i = 0; i < 1498; ++i) r1.body.raw += "line " + std::to_string(i) + "\n";
    APIRequest r2 = r1;
    r2.body.raw.replace(r2.body.raw.find("line 700"), 8, "line 7oo");
    std::vector<double> fieldDiffs;
    std::size_t fieldLines = 0;
    for (int i = 0; i < runs; ++i)
        fieldDiffs.push_back(time([&] { fieldLines = RequestDiff::fields(r1, r2).at(0).lines.size(); }));
    print("request diff, 1,500-line body", figure(fieldDiffs));
    std::printf("  %zu lines in the body's diff\n", fieldLines);
    return 0;
}
