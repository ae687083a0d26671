// The sample workspace a new folder starts with.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unordered_set>

#include "Store/SampleWorkspace.h"
#include "Store/WorkspaceStore.h"

using namespace dovremark;

namespace {

// Gathers the ids of the collection, its items and its variable, query and header rows, so that a
// repeated id shows up wherever it sits. Form rows are not included; another test checks that the
// sample has none.
std::vector<UUID> everyID(const APICollection& c) {
    std::vector<UUID> ids{c.id};
    for (const auto& id : Tree::allIDs(c.items)) ids.push_back(id);
    for (const auto& row : c.variables) ids.push_back(row.id);
    for (const auto& r : Tree::allRequests(c.items)) {
        for (const auto& row : r.query) ids.push_back(row.id);
        for (const auto& row : r.headers) ids.push_back(row.id);
    }
    return ids;
}

// The result refers into all, so the vector has to be a variable that outlives it, not a
// temporary. With a name that occurs twice the first one wins; an unknown name throws and fails
// the test.
const APIRequest& named(const std::vector<APIRequest>& all, std::string_view name) {
    for (const auto& r : all)
        if (r.name == name) return r;
    throw std::runtime_error("no request " + std::string(name));
}

} // namespace

TEST(SampleWorkspace, OneCollectionAndOneActiveEnvironment) {
    Workspace w = WorkspaceStore::starterWorkspace();
    EXPECT_EQ(w.version, 1);
    ASSERT_EQ(w.collections.size(), 1u);
    ASSERT_EQ(w.environments.size(), 1u);
    // The id is made anew on every call, so it can only be compared with the environment in the
    // same workspace.
    EXPECT_EQ(w.activeEnvironmentID, w.environments[0].id);
    const auto& env = w.environments[0];
    EXPECT_EQ(env.name, "DummyJSON");
    ASSERT_EQ(env.variables.size(), 2u);
    EXPECT_EQ(env.variables[0].key, "username");
    EXPECT_EQ(env.variables[1].key, "password");
    EXPECT_EQ(env.variables[1].value.size(), 10u);
    EXPECT_TRUE(env.variables[0].enabled && env.variables[1].enabled);
}

TEST(SampleWorkspace, FoldersAndRequestsInOrder) {
    APICollection c = WorkspaceStore::starterCollection();
    EXPECT_EQ(c.name, "DummyJSON");
    EXPECT_EQ(c.baseURL, "https://dummyjson.com");
    EXPECT_EQ(c.icon, "shippingbox.fill");
    EXPECT_EQ(c.color, "amber");
    EXPECT_EQ(c.auth, Auth::none());
    EXPECT_EQ(c.notes,
        "Free fake REST API for prototyping \u2014 https://dummyjson.com/docs. Writes are simulated: responses look "
        "real, nothing persists.");
    // Each folder with the number of its direct items, in display order. The counts add up to 42,
    // the total checked below, so a request added to the sample changes both places.
    const std::vector<std::pair<std::string, std::size_t>> folders{
        {"Auth", 5}, {"Chained flows", 4}, {"Products", 9}, {"Users", 7}, {"Carts", 5}, {"Posts & more", 12}};
    // Has to stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(c.items.size(), folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        ASSERT_TRUE(c.items[i].isFolder());
        EXPECT_EQ(c.items[i].name(), folders[i].first);
        EXPECT_EQ(c.items[i].folder()->items.size(), folders[i].second) << folders[i].first;
        // No folder inside a folder, which is why the direct counts add up to the total.
        for (const auto& item : c.items[i].folder()->items) EXPECT_TRUE(item.isRequest());
    }
    auto all = Tree::allRequests(c.items);
    EXPECT_EQ(all.size(), 42u);
    // The requests come in tree order: "Login" opens the first folder and "Health check" closes
    // the last.
    EXPECT_EQ(all.front().name, "Login");
    EXPECT_EQ(all.back().name, "Health check");
    for (const auto& r : all) {
        EXPECT_TRUE(r.followRedirects);
        EXPECT_EQ(r.timeout, 30);
        EXPECT_TRUE(r.body.form.empty());
        EXPECT_TRUE(r.auth.kind == AuthKind::none || r.auth.kind == AuthKind::inherit) << r.name;
        // A request without a body must not carry leftover text that nobody would see being
        // unused.
        if (r.body.kind == BodyKind::none) {
            EXPECT_TRUE(r.body.raw.empty());
        }
    }
    // The effective variables: five rows and the derived baseUrl.
    auto effective = c.effectiveVariables();
    // The derived row comes after the collection's own, so "category" at index 4 is the last of
    // the five and baseUrl follows at 5.
    ASSERT_EQ(effective.size(), 6u);
    EXPECT_EQ(effective[4].key, "category");
    EXPECT_EQ(effective[4].value, "smartphones");
    EXPECT_EQ(effective[5].key, "baseUrl");
}

TEST(SampleWorkspace, RowsOfSelectedRequests) {
    // Kept in a variable because the references below point into it.
    auto all = Tree::allRequests(WorkspaceStore::starterCollection().items);
    const auto& list = named(all, "List products");
    ASSERT_EQ(list.query.size(), 3u);
    ASSERT_EQ(list.headers.size(), 1u);
    EXPECT_EQ(list.headers[0].key, "X-Request-ID");
    EXPECT_EQ(list.headers[0].value, "{{$uuid}}");
    EXPECT_EQ(list.auth.kind, AuthKind::inherit);

    const auto& filter = named(all, "Filter users");
    std::vector<std::string> keys;
    for (const auto& row : filter.query) keys.push_back(row.key);
    // The order of the rows is part of the check, not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"key", "value", "limit", "select"}));

    const auto& me = named(all, "Me");
    ASSERT_EQ(me.headers.size(), 1u);
    EXPECT_EQ(me.headers[0].key, "Authorization");
    // The token is read from the response to "Login", so that request has to keep its name. The
    // header carries the token itself, and the auth setting is none instead of inherit.
    EXPECT_EQ(me.headers[0].value, "Bearer {{@Login.body.accessToken}}");
    EXPECT_EQ(me.auth, Auth::none());

    const auto& login = named(all, "Login");
    EXPECT_EQ(login.method, HTTPMethod::post);
    EXPECT_EQ(login.body.kind, BodyKind::json);
    // The placeholders stand inside quotes here, so the text is valid JSON even before they are
    // filled in.
    EXPECT_EQ(login.body.raw,
        "{\n  \"username\": \"{{username}}\",\n  \"password\": \"{{password}}\",\n  \"expiresInMins\": 30\n}");
    EXPECT_EQ(named(all, "First product details").notes,
        "Reads the first id out of \u201CList products\u201D \u2014 send that first (or Send chain). Array items "
        "use .0, .1, \u2026");
}

TEST(SampleWorkspace, BodiesWithAnUnquotedPlaceholderBecomeJSONOnceResolved) {
    auto all = Tree::allRequests(WorkspaceStore::starterCollection().items);
    for (const char* name : {"Add cart", "Add post"}) {
        std::string raw = named(all, name).body.raw;
        // Without quotes the placeholder breaks the JSON, and that is intended: filled in, it
        // gives the number 1, while a quoted one would give the string "1".
        EXPECT_FALSE(nlohmann::json::accept(raw)) << name;
        // 10 is the length of the placeholder, braces included. If it were missing from the body,
        // find would return npos and replace would throw, failing the test.
        raw.replace(raw.find("{{userId}}"), 10, "1");
        ASSERT_TRUE(nlohmann::json::accept(raw)) << name;
        EXPECT_TRUE(nlohmann::json::parse(raw)["userId"].is_number_integer());
    }
    for (const auto& r : all) {
        // Skips the bodies that are valid only after filling in; all other JSON bodies must parse
        // as they stand.
        if (r.body.kind != BodyKind::json || r.body.raw.find("{{userId}}") != std::string::npos) continue;
        EXPECT_TRUE(nlohmann::json::accept(r.body.raw)) << r.name;
    }
}

TEST(SampleWorkspace, EveryCallMakesNewIdsAndTheSameContent) {
    APICollection one = WorkspaceStore::starterCollection();
    APICollection two = WorkspaceStore::starterCollection();
    auto idsOne = everyID(one);
    auto idsTwo = everyID(two);
    ASSERT_EQ(idsOne.size(), idsTwo.size());
    std::unordered_set<UUID> seen(idsOne.begin(), idsOne.end());
    // A set drops repeats, so equal sizes mean that no id occurs twice.
    EXPECT_EQ(seen.size(), idsOne.size());  // unique within one call
    // Ids shared between two calls would clash as soon as both collections were put in one
    // workspace, where items are looked up by id.
    for (const auto& id : idsTwo) EXPECT_FALSE(seen.count(id));
    auto a = Tree::allRequests(one.items);
    auto b = Tree::allRequests(two.items);
    // Only content is compared; the requests as a whole differ through their ids.
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].url, b[i].url);
        EXPECT_EQ(a[i].body, b[i].body);
        EXPECT_EQ(a[i].notes, b[i].notes);
    }
}

TEST(SampleWorkspace, StarterNamesRecogniseTheSample) {
    const auto& names = WorkspaceStore::starterNames();
    EXPECT_EQ(names, (std::set<std::string>{"Getting Started", "Quick Fetches", "DummyJSON"}));
    // Ties the set to the sample itself: giving the collection a new name without adding it to the
    // set fails here.
    EXPECT_TRUE(names.count(WorkspaceStore::starterCollection().name));
}
