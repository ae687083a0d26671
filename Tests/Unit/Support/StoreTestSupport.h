#pragma once
// Temporary workspace folders, a store with a manual clock and queue, and the model builders.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "Doubles/ManualMainQueue.h"
#include "Platform/System/Files.h"
#include "Support/ModelBuilders.h"
#include "Support/TemporaryFolder.h"
#include "Store/WorkspaceStore.h"

namespace dovremark::storetest {

inline std::string makeTemporaryFolder() { return test::makeTemporaryFolder("dovremark-store"); }

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Keeps the permission, set-id and sticky bits and drops the file type: 0100600 gives 0600. A
// failed stat gives 0, the same as a file with no permissions.
inline unsigned mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

using test::makeCollection;
using test::makeEnvironment;
using test::makeFolder;
using test::makeRequest;

inline StoredResponse makeResponse(const UUID& requestID, std::int64_t status = 200, std::string body = "{}",
    std::optional<std::string> error = std::nullopt) {
    StoredResponse r;
    r.id = UUID::random();
    r.requestID = requestID;
    // A fixed time keeps results the same between runs; responses built here differ by id, not by
    // time.
    r.sentAt = Date(std::chrono::seconds(1735689600));
    r.url = "https://example.com";
    r.status = status;
    r.body = std::move(body);
    r.error = std::move(error);
    return r;
}

inline const std::string emptyDocument = R"({"collections":[],"environments":[],"version":1})";

// A temporary folder with a store on a manual clock and queue.
class StoreFixture : public ::testing::Test {
protected:
    void TearDown() override { stores.clear(); }  // before the folder goes

    // Opens a store; with `document`, that text is written as workspace.json first.
    WorkspaceStore& open(std::optional<std::string> document = emptyDocument) {
        // Passing nullopt keeps the file on disk, while an empty string writes an empty file.
        // Earlier stores are still open when the file is replaced.
        if (document) writeFile(path("workspace.json"), *document);
        return openExisting();
    }
    WorkspaceStore& openExisting() {
        WorkspaceStore::Options options;
        options.clock = clock;
        options.mainQueue = queue;
        options.preferences = preferences;
        // The vector holds pointers, so references returned earlier stay valid when it grows.
        stores.push_back(std::make_unique<WorkspaceStore>(folder, options));
        return *stores.back();
    }
    std::string path(const std::string& name) const { return Files::join(folder, name); }

    test::TemporaryFolder root{"dovremark-store"};  // removed whole, also when a test moves `folder` below it
    std::string folder = root.path();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<Preferences> preferences;  // none: the user's (only the sample upgrades read it)
    std::vector<std::unique_ptr<WorkspaceStore>> stores;
};

// Counts notifications per property.
struct NotificationCounter {
    // The callback captures this, so the counter must stay where it was constructed. Counting only
    // didChange leaves out the other phase of the same change.
    explicit NotificationCounter(WorkspaceStore& store)
        : subscription(store.subscribe([this](WorkspaceStore::Property p, ChangePhase phase) {
              if (phase == ChangePhase::didChange) ++counts[p];
          })) {}
    int operator[](WorkspaceStore::Property p) const {
        // Uses find so that asking about a property never notified gives 0 without adding an
        // entry.
        auto it = counts.find(p);
        return it == counts.end() ? 0 : it->second;
    }
    // Declared before the subscription, so the map exists before the callback is registered and is
    // destroyed after the subscription.
    std::map<WorkspaceStore::Property, int> counts;
    Subscription subscription;
};

} // namespace dovremark::storetest
