// Recognising sample content of an older generation and the change that brings it up to date.
#include "Store/SampleUpgrades.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "Platform/System/Preferences.h"
#include "Platform/Text/Text.h"
#include "Store/SampleWorkspace.h"

namespace dovremark::SampleUpgrades {

namespace {

constexpr std::string_view starterVersionKey = "starterVersion";
constexpr std::int64_t currentStarterVersion = 2;
constexpr std::array<std::string_view, 5> legacyPaths{"/get", "/post", "/anything", "/status/404", "/status/500"};

// Goes by the name alone, whatever the collection holds, unlike isLegacyCollection, which also
// looks at the requests.
bool isStarterName(const std::string& name) {
    for (const std::string& starter : SampleWorkspace::names())
        if (text::equal(name, starter)) return true;
    return false;
}

// One foreign path is enough to keep a collection: requests "/get" and "/post" make it legacy,
// "/get" and "/users" do not. The check for no requests is needed because all_of is true for an
// empty range.
bool isLegacyCollection(const APICollection& c) {
    if (!text::equal(c.name, "Getting Started")) return false;
    const auto requests = Tree::allRequests(c.items);
    if (requests.empty()) return false;
    return std::all_of(requests.begin(), requests.end(), [](const APIRequest& r) {
        return std::any_of(legacyPaths.begin(), legacyPaths.end(), [&](std::string_view p) { return text::equal(r.url, p); });
    });
}

// "Local" holding nothing but a token (rows keyed "token", and blank rows).
bool isLegacyEnvironment(const APIEnvironment& e) {
    if (!text::equal(e.name, "Local")) return false;
    // An environment with no rows passes too, as all_of holds for an empty range; one row keyed
    // "host" is enough to keep it.
    return std::all_of(e.variables.begin(), e.variables.end(),
        [](const KeyValue& row) { return text::equal(row.key, "token") || row.isBlank(); });
}

bool named(const APIEnvironment& e, std::string_view name) { return text::equal(e.name, name); }

std::optional<std::size_t> legacyCollectionIndex(const Workspace& w) {
    for (std::size_t i = 0; i < w.collections.size(); ++i)
        if (isLegacyCollection(w.collections[i])) return i;
    return std::nullopt;
}

void collectRequestIDs(const APICollection& c, std::vector<UUID>& ids) {
    Tree::forEachRequest(c.items, [&](const APIRequest& r) { ids.push_back(r.id); });
}

void applyReset(Workspace& w, const APICollection& sample, const APIEnvironment& environment) {
    std::vector<APICollection> collections{sample};
    for (const APICollection& c : w.collections)
        if (!isStarterName(c.name)) collections.push_back(c);
    w.collections = CowVector<APICollection>(std::move(collections));
    std::vector<APIEnvironment> environments{environment};
    for (const APIEnvironment& e : w.environments)
        if (!named(e, SampleWorkspace::environmentName) && !isLegacyEnvironment(e)) environments.push_back(e);
    w.environments = CowVector<APIEnvironment>(std::move(environments));
    // Overrides the earlier choice even when that environment was kept; applyMigration leaves such
    // a choice alone.
    w.activeEnvironmentID = environment.id;
}

// False, changing nothing, when the workspace holds no legacy sample collection.
bool applyMigration(Workspace& w, const APICollection& sample, const APIEnvironment& environment) {
    // Searched anew rather than passed in: an index found in the workspace the upgrade was
    // computed on may not fit the one it is applied to.
    const auto legacy = legacyCollectionIndex(w);
    if (!legacy) return false;
    // Erased before the insert at 0, which would move the legacy collection to the next index.
    w.collections.erase(*legacy);
    const bool hasSample = std::any_of(w.collections.begin(), w.collections.end(),
        [](const APICollection& c) { return text::equal(c.name, SampleWorkspace::collectionName); });
    if (!hasSample) w.collections.insert(0, sample);

    auto found = std::find_if(w.environments.begin(), w.environments.end(), isLegacyEnvironment);
    if (found != w.environments.end()) {
        // Copied out because the erase changes the vector that found points into.
        const UUID id = found->id;
        std::erase_if(w.environments.mutate(), [&](const APIEnvironment& e) { return e.id == id; });
        // Without this the active id would name an environment that is gone, and the step below
        // would not make the sample one active.
        if (w.activeEnvironmentID == id) w.activeEnvironmentID.reset();
    }
    const bool hasEnvironment = std::any_of(w.environments.begin(), w.environments.end(),
        [](const APIEnvironment& e) { return named(e, SampleWorkspace::environmentName); });
    if (!hasEnvironment) {
        w.environments.push_back(environment);
        if (!w.activeEnvironmentID) w.activeEnvironmentID = environment.id;
    }
    return true;
}

} // namespace

std::optional<Upgrade> reset(Preferences& preferences, const Workspace& workspace) {
    if (preferences.integer(starterVersionKey) >= currentStarterVersion) return std::nullopt;
    try {
        // Stored even when the workspace holds no sample content, so a caller that drops the
        // returned upgrade is not offered it again.
        preferences.setInteger(starterVersionKey, currentStarterVersion);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    Upgrade upgrade;
    // Picks collections with the same test as applyReset, so the ids are those of the requests it
    // drops from this workspace.
    for (const APICollection& c : workspace.collections)
        if (isStarterName(c.name)) collectRequestIDs(c, upgrade.removedRequests);
    // Built once here and captured: the ids are random, so building them inside apply would give
    // each document different ones.
    upgrade.apply = [sample = SampleWorkspace::collection(), environment = SampleWorkspace::environment()](
                        Workspace& w) { applyReset(w, sample, environment); };
    return upgrade;
}

std::optional<Upgrade> migration(const Workspace& workspace) {
    const auto legacy = legacyCollectionIndex(workspace);
    if (!legacy) return std::nullopt;
    Upgrade upgrade;
    // One upgrade handles only the first legacy collection; a second one makes the next call due
    // again.
    collectRequestIDs(workspace.collections[*legacy], upgrade.removedRequests);
    upgrade.apply = [sample = SampleWorkspace::collection(), environment = SampleWorkspace::environment()](
                        Workspace& w) { applyMigration(w, sample, environment); };
    return upgrade;
}

} // namespace dovremark::SampleUpgrades
