/*
 * Checks the request model as plain values: enumerations against their stored strings, new objects
 * against their defaults, and requests, folders and collections against the rules for equality,
 * hashing and copying. The tests share no state; a helper builds requests with random ids, so a
 * test that needs two equal ones copies the first. Lists share storage between copies until one is
 * changed, so several tests pair an edit with a look at the object that must stay as it was.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "Model/Models.h"

using namespace dovremark;

namespace {

// Draws a new id for the request and for its query and header rows, so two calls with the same
// name give unequal requests.
APIRequest sampleRequest(const std::string& name) {
    APIRequest r;
    r.id = UUID::random();
    r.name = name;
    r.method = HTTPMethod::post;
    r.url = "https://example.com/" + name;
    r.query = {KeyValue::make("q", "1")};
    r.headers = {KeyValue::make("Accept", "application/json")};
    r.body = RequestBody{BodyKind::json, "{}", {}};
    return r;
}

} // namespace

TEST(Enumerations, StoredStringsAndExactLookUps) {
    EXPECT_EQ(rawValue(HTTPMethod::delete_), "DELETE");
    EXPECT_EQ(fromRawValue<HTTPMethod>("GET"), HTTPMethod::get);
    // A look-up gives an empty optional unless the text matches exactly: case is not folded and a
    // leading space is not trimmed.
    EXPECT_FALSE(fromRawValue<HTTPMethod>("get"));
    EXPECT_FALSE(fromRawValue<HTTPMethod>(" GET"));
    EXPECT_EQ(fromRawValue<BodyKind>("formURLEncoded"), BodyKind::formURLEncoded);
    EXPECT_FALSE(fromRawValue<BodyKind>("formUrlEncoded"));
    EXPECT_EQ(fromRawValue<AuthKind>("apiKey"), AuthKind::apiKey);
    EXPECT_EQ(fromRawValue<APIKeyLocation>("query"), APIKeyLocation::query);
    EXPECT_EQ(fromRawValue<OAuth2Grant>("deviceCode"), OAuth2Grant::deviceCode);
    EXPECT_FALSE(fromRawValue<OAuth2Grant>("implicit"));
    EXPECT_EQ(fromRawValue<OAuth2ClientAuth>("body"), OAuth2ClientAuth::body);
    EXPECT_EQ(fromRawValue<OAuth2TokenPlacement>("query"), OAuth2TokenPlacement::query);
    // Every case round-trips through its stored string.
    for (auto m : allCases<HTTPMethod>) EXPECT_EQ(fromRawValue<HTTPMethod>(rawValue(m)), m);
    for (auto k : allCases<BodyKind>) EXPECT_EQ(fromRawValue<BodyKind>(rawValue(k)), k);
    for (auto k : allCases<AuthKind>) EXPECT_EQ(fromRawValue<AuthKind>(rawValue(k)), k);
    for (auto g : allCases<OAuth2Grant>) EXPECT_EQ(fromRawValue<OAuth2Grant>(rawValue(g)), g);
    // Pins the order of the list as well as the strings. Swapping two entries would pass the round
    // trips above but fail here.
    EXPECT_EQ(std::vector<std::string_view>({rawValue(allCases<OAuth2Grant>[0]), rawValue(allCases<OAuth2Grant>[1]),
                  rawValue(allCases<OAuth2Grant>[2]), rawValue(allCases<OAuth2Grant>[3]), rawValue(allCases<OAuth2Grant>[4])}),
        std::vector<std::string_view>(
            {"authorizationCode", "clientCredentials", "password", "deviceCode", "refreshToken"}));
}

TEST(Enumerations, LabelsAndProperties) {
    EXPECT_FALSE(allowsBody(HTTPMethod::get));
    EXPECT_FALSE(allowsBody(HTTPMethod::head));
    EXPECT_TRUE(allowsBody(HTTPMethod::delete_));
    EXPECT_TRUE(allowsBody(HTTPMethod::options));
    EXPECT_EQ(label(BodyKind::formURLEncoded), "Form URL-Encoded");
    EXPECT_EQ(label(BodyKind::multipart), "Multipart Form");
    EXPECT_EQ(contentType(BodyKind::xml), "application/xml");
    EXPECT_EQ(contentType(BodyKind::formURLEncoded), "application/x-www-form-urlencoded");
    // A multipart header also needs a boundary that must not occur in the parts, so no fixed
    // string could describe it and the result is empty.
    EXPECT_FALSE(contentType(BodyKind::none));
    EXPECT_FALSE(contentType(BodyKind::multipart));
    EXPECT_EQ(label(AuthKind::inherit), "Inherit from Collection");
    EXPECT_EQ(label(AuthKind::oauth2), "OAuth 2.0");
    EXPECT_EQ(label(OAuth2Grant::clientCredentials), "Client Credentials");
    EXPECT_TRUE(isInteractive(OAuth2Grant::authorizationCode));
    EXPECT_TRUE(isInteractive(OAuth2Grant::deviceCode));
    EXPECT_FALSE(isInteractive(OAuth2Grant::password));
    EXPECT_FALSE(isInteractive(OAuth2Grant::refreshToken));
}

TEST(Defaults, AuthAndNewValues) {
    EXPECT_EQ(Auth::none().kind, AuthKind::none);
    EXPECT_EQ(Auth::none().apiKeyName, "X-API-Key");
    EXPECT_EQ(Auth::none().apiKeyIn, APIKeyLocation::header);
    EXPECT_FALSE(Auth::none().oauth2);
    // Comparing addresses shows that none() returns a reference to one shared object, not a new
    // value for each call.
    EXPECT_EQ(&Auth::none(), &Auth::none());
    APIRequest r;
    EXPECT_EQ(r.auth.kind, AuthKind::inherit);
    EXPECT_EQ(r.auth.apiKeyName, "X-API-Key");
    EXPECT_TRUE(r.followRedirects);
    EXPECT_EQ(r.timeout, 30);
    APICollection c;
    EXPECT_EQ(c.auth, Auth::none());
    EXPECT_EQ(c.icon, "square.stack.3d.up.fill");
    EXPECT_EQ(c.color, "indigo");
    EXPECT_EQ(Workspace{}.version, 1);
    EXPECT_FALSE(KeyValue::make(" ", "").isBlank());
    EXPECT_TRUE(KeyValue::make("", "").isBlank());
    // make() draws an id for each row, so rows built separately differ even when their texts
    // match.
    EXPECT_NE(KeyValue::make("a", "b").id, KeyValue::make("a", "b").id);
}

TEST(EffectiveVariables, BaseURLRow) {
    APICollection c;
    c.baseURL = "https://api.example.com";
    auto once = c.effectiveVariables();
    auto twice = c.effectiveVariables();
    ASSERT_EQ(once.size(), 1u);
    EXPECT_EQ(once[0].key, "baseUrl");
    EXPECT_EQ(once[0].value, "https://api.example.com");
    EXPECT_TRUE(once[0].enabled);
    // The added row is built on each call with a new id, so that id cannot serve to track the row
    // between calls.
    EXPECT_NE(once[0].id, twice[0].id);
    EXPECT_TRUE(c.variables.empty());  // the collection is unchanged

    // Neither row suppresses the base URL: the first is disabled and the second differs in case.
    // The added row goes after the collection's own, so two rows become three and the new one sits
    // at index 2.
    c.variables = {KeyValue::make("baseUrl", "disabled", false), KeyValue::make("BASEURL", "other case")};
    auto withDisabled = c.effectiveVariables();
    ASSERT_EQ(withDisabled.size(), 3u);
    EXPECT_EQ(withDisabled[2].value, "https://api.example.com");

    c.variables = {KeyValue::make("baseUrl", "mine")};
    EXPECT_EQ(c.effectiveVariables(), std::vector<KeyValue>(c.variables.begin(), c.variables.end()));

    c.variables = {KeyValue::make("x", "1")};
    // An empty base URL adds no row, so the count stays at one; a single space adds one, giving
    // two, and is passed on untrimmed.
    c.baseURL = "";
    EXPECT_EQ(c.effectiveVariables().size(), 1u);
    c.baseURL = " ";
    EXPECT_EQ(c.effectiveVariables().size(), 2u);  // spaces are not empty
    EXPECT_EQ(c.effectiveVariables()[1].value, " ");
}

TEST(Equality, OverAllFieldsWithCanonicalTexts) {
    APIRequest a = sampleRequest("Login");
    APIRequest b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(hashValue(a), hashValue(b));
    b.id = UUID::random();
    EXPECT_NE(a, b);
    EXPECT_NE(hashValue(a), hashValue(b));

    // Canonically equivalent names are equal and hash alike.
    APIRequest composed = a;
    APIRequest decomposed = a;
    // The first name holds the accented letter as one code point (U+00E9), the second as e
    // followed by the combining accent U+0301. Equal values must also hash alike, or a hash set
    // could keep both.
    composed.name = "Caf\xC3\xA9";
    decomposed.name = "Cafe\xCC\x81";
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(hashValue(composed), hashValue(decomposed));
    decomposed.name = "cafe\xCC\x81";
    EXPECT_NE(composed, decomposed);

    APIRequest t = a;
    t.timeout = 30.0;
    APIRequest u = a;
    u.timeout = 30;
    EXPECT_EQ(t, u);
    // The timeout has to be a floating-point field for this to hold; an integer would cut 30.5
    // down to 30.
    u.timeout = 30.5;
    EXPECT_NE(t, u);

    // Each field takes part.
    auto differs = [&](auto change) {
        APIRequest x = a;
        change(x);
        return !(x == a);
    };
    EXPECT_TRUE(differs([](APIRequest& x) { x.method = HTTPMethod::get; }));
    EXPECT_TRUE(differs([](APIRequest& x) { x.url += "/"; }));
    // The copied list may still share storage with a. mutableAt() must detach it before handing
    // out the row; otherwise the write would reach a as well and the two would stay equal.
    EXPECT_TRUE(differs([](APIRequest& x) { x.query.mutableAt(0).enabled = false; }));
    EXPECT_TRUE(differs([](APIRequest& x) { x.headers.mutableAt(0).id = UUID::random(); }));
    EXPECT_TRUE(differs([](APIRequest& x) { x.body.form.push_back(KeyValue::make("", "")); }));
    EXPECT_TRUE(differs([](APIRequest& x) { x.auth.oauth2 = OAuth2Config{}; }));
    EXPECT_TRUE(differs([](APIRequest& x) { x.notes = " "; }));
    EXPECT_TRUE(differs([](APIRequest& x) { x.followRedirects = false; }));

    Auth withSettings;
    withSettings.oauth2 = OAuth2Config{};
    Auth other = withSettings;
    EXPECT_EQ(withSettings, other);
    other.oauth2->tokenParams = {KeyValue::make("a", "b")};
    EXPECT_NE(withSettings, other);
    OAuth2Config x;
    OAuth2Config y;
    x.authParams = {KeyValue::make("a", "b")};
    y.authParams = {KeyValue{UUID::random(), "a", "b", true}};
    EXPECT_NE(x, y);  // rows differ by id only

    Workspace w1;
    Workspace w2;
    w2.version = 2;
    EXPECT_NE(w1, w2);
    EXPECT_NE(hashValue(w1), hashValue(w2));

    CollectionItem folderItem(Folder{a.id, a.name, {}});
    CollectionItem requestItem(a);
    EXPECT_NE(folderItem, requestItem);  // same id, different case

    std::unordered_set<APIRequest> set{a, a, composed};
    EXPECT_EQ(set.size(), 2u);
}

TEST(CollectionItems, NamesIdsAndNestedIDs) {
    APIRequest r = sampleRequest("R");
    Folder inner{UUID::random(), "Inner", {CollectionItem(r)}};
    Folder outer{UUID::random(), "Outer", {CollectionItem(inner)}};
    CollectionItem item(outer);
    EXPECT_EQ(item.id(), outer.id);
    EXPECT_EQ(item.name(), "Outer");
    // The list runs top down, a folder before its contents, and leaves out the item's own id:
    // outer yields inner, then r.
    EXPECT_EQ(item.nestedIDs(), (std::vector<UUID>{inner.id, r.id}));
    EXPECT_TRUE(CollectionItem(r).nestedIDs().empty());
    EXPECT_TRUE(CollectionItem(Folder{UUID::random(), "E", {}}).nestedIDs().empty());
    // Asking for the wrong kind gives a null pointer, so callers have to test the result before
    // using it.
    EXPECT_EQ(CollectionItem(r).mutableFolder(), nullptr);
    EXPECT_EQ(item.mutableRequest(), nullptr);
}

TEST(CopyOnWrite, CopiesShareUntilChangedAndChangesStayLocal) {
    APICollection c;
    c.id = UUID::random();
    Folder f{UUID::random(), "F", {CollectionItem(sampleRequest("a")), CollectionItem(sampleRequest("b"))}};
    c.items = {CollectionItem(f), CollectionItem(sampleRequest("top"))};
    Workspace original;
    original.collections = {c};

    Workspace copy = original;
    EXPECT_TRUE(copy.collections.sharesStorageWith(original.collections));
    EXPECT_EQ(copy, original);

    // Edit one request two levels down in the copy.
    APICollection& cc = copy.collections.mutate()[0];
    // Each step down uses a mutable accessor, so the lists on the path are detached in turn: the
    // collections, the items, then the folder's items.
    Folder* folder = cc.items.mutableAt(0).mutableFolder();
    folder->items.mutableAt(1).mutableRequest()->name = "changed";
    EXPECT_EQ(original.collections[0].items[0].folder()->items[1].request()->name, "b");
    EXPECT_EQ(copy.collections[0].items[0].folder()->items[1].request()->name, "changed");
    EXPECT_NE(copy, original);
    // What the edit did not touch is still shared.
    EXPECT_TRUE(copy.collections[0].variables.sharesStorageWith(original.collections[0].variables));
    // These compare pointers, not contents: detaching the list copied its items, but an untouched
    // item still leads to the very same request object.
    EXPECT_EQ(copy.collections[0].items[1].request(), original.collections[0].items[1].request());
    EXPECT_EQ(copy.collections[0].items[0].folder()->items[0].request(),
        original.collections[0].items[0].folder()->items[0].request());
}

TEST(CopyOnWrite, VectorBasics) {
    KeyValues a{KeyValue::make("a", "1"), KeyValue::make("b", "2")};
    KeyValues b = a;
    EXPECT_TRUE(a.sharesStorageWith(b));
    // Valid positions are 0 and 1. The range check has to come before the detach, or a failed call
    // would already have split the storage.
    EXPECT_THROW(b.mutableAt(2), std::out_of_range);
    EXPECT_TRUE(a.sharesStorageWith(b));  // a failed access copies nothing
    b.mutableAt(0).value = "changed";
    EXPECT_FALSE(a.sharesStorageWith(b));
    EXPECT_EQ(a[0].value, "1");
    // The rows are now changed, 2; the insert puts the row with key first before them, and erasing
    // index 2 drops the row with value 2.
    b.insert(0, KeyValue::make("first", ""));
    b.erase(2);
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(b.front().key, "first");
    EXPECT_EQ(b.back().value, "changed");
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b, KeyValues{});
    EXPECT_EQ(a.size(), 2u);
}
