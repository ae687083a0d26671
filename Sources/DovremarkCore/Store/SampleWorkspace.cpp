/*
 * Builds the sample workspace in memory: one collection of folders with ready-made requests, and
 * one environment with the login values. The tables in collection() describe each request as a
 * Spec; folder() turns a list of them into items through make(), and rows() makes the query,
 * header and variable lists. Each call gives fresh random ids to the collection, its folders and
 * the environment. The parts are tied together by text alone: placeholders name a variable or
 * another request, so a renamed request or key must also be renamed in every placeholder that uses
 * it.
 */
#include "Store/SampleWorkspace.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>


namespace dovremark {

namespace SampleWorkspace {
namespace {

using Rows = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Copies the text and keeps the order, so the result may outlive the views it was given.
KeyValues rows(Rows list) {
    std::vector<KeyValue> out;
    out.reserve(list.size());
    for (const auto& [k, v] : list) out.push_back(KeyValue::make(std::string(k), std::string(v)));
    return KeyValues(std::move(out));
}

// Filled from the last response of the request named "Login", so that name must match the row in
// the "Auth" folder.
constexpr std::string_view authorization = "Bearer {{@Login.body.accessToken}}";

// Filled by position in the tables of collection(), so a changed field order touches the rows
// there. It owns nothing: the views and the query list point at literals and temporary arrays of
// the calling expression, so a Spec must not be kept after the folder() call it is written in.
struct Spec {
    std::string_view name;
    HTTPMethod method;
    std::string_view url;
    Rows query;
    bool authHeader;
    std::string_view extraHeaderKey;
    std::string_view extraHeaderValue;
    std::string_view body;  // empty: none
    bool inherit;
    std::string_view notes;
};

APIRequest make(const Spec& s) {
    APIRequest r = APIRequest::make(std::string(s.name), std::string(s.url));
    r.method = s.method;
    r.query = rows(s.query);
    if (s.authHeader) r.headers = rows({{"Authorization", authorization}});
    // Assigns the whole list rather than adding to it: a spec with both authHeader and an extra
    // header would keep only the extra one. "List products" is the one row with an extra header,
    // and its authHeader is false.
    if (!s.extraHeaderKey.empty()) r.headers = rows({{s.extraHeaderKey, s.extraHeaderValue}});
    if (!s.body.empty()) {
        r.body.kind = BodyKind::json;
        r.body.raw = std::string(s.body);
    }
    r.auth = Auth::none();
    // Changes only the kind, on top of Auth::none(). The rows of "Auth" and "Chained flows" pass
    // false, those of the other four folders true.
    if (s.inherit) r.auth.kind = AuthKind::inherit;
    r.notes = std::string(s.notes);
    return r;
}

Folder folder(std::string_view name, std::initializer_list<Spec> specs) {
    Folder f;
    f.id = UUID::random();
    f.name = std::string(name);
    std::vector<CollectionItem> items;
    for (const auto& s : specs) items.emplace_back(make(s));
    f.items = CollectionItems(std::move(items));
    return f;
}

constexpr auto GET = HTTPMethod::get;
constexpr auto POST = HTTPMethod::post;
constexpr auto PUT = HTTPMethod::put;
constexpr auto PATCH = HTTPMethod::patch;
constexpr auto DELETE_ = HTTPMethod::delete_;

constexpr std::string_view B1 = "{\n  \"username\": \"{{username}}\",\n  \"password\": \"{{password}}\",\n  \"expiresInMins\": 30\n}";
constexpr std::string_view B2 = "{\n  \"refreshToken\": \"{{@Login.body.refreshToken}}\",\n  \"expiresInMins\": 30\n}";
constexpr std::string_view B3 = "{\n  \"title\": \"Dovremark Bone\",\n  \"price\": 9.99,\n  \"category\": \"pet-supplies\"\n}";
constexpr std::string_view B4 = "{\n  \"title\": \"Renamed by Dovremark\",\n  \"price\": 19.99\n}";
constexpr std::string_view B5 = "{\n  \"price\": 12.5\n}";
constexpr std::string_view B6 = "{\n  \"firstName\": \"Ada\",\n  \"lastName\": \"Dovremark\",\n  \"age\": 3\n}";
constexpr std::string_view B7 = "{\n  \"lastName\": \"Lovelace\"\n}";
// {{userId}} stands without quotes so that it becomes a JSON number: with the value 1 the line
// reads "userId": 1. Until it is filled in, this text is not valid JSON. B10 does the same.
constexpr std::string_view B8 =
    "{\n  \"userId\": {{userId}},\n  \"products\": [\n    { \"id\": 144, \"quantity\": 4 },\n    { \"id\": 98, \"quantity\": 1 }\n  ]\n}";
constexpr std::string_view B9 = "{\n  \"merge\": true,\n  \"products\": [\n    { \"id\": 1, \"quantity\": 1 }\n  ]\n}";
constexpr std::string_view B10 = "{\n  \"title\": \"Fetch!\",\n  \"userId\": {{userId}}\n}";
constexpr std::string_view B11 = "{\n  \"title\": \"Renamed by Dovremark\"\n}";

} // namespace

// Makes a new id on each call, so a caller that needs the id elsewhere must keep the object rather
// than call again.
APIEnvironment environment() {
    APIEnvironment e;
    e.id = UUID::random();
    e.name = std::string(environmentName);
    e.variables = rows({{"username", username}, {"password", password}});
    return e;
}

APICollection collection() {
    APICollection c;
    c.id = UUID::random();
    c.name = std::string(collectionName);
    const std::string base = "https://" + std::string(host);
    std::vector<CollectionItem> items;
    // The chains start at "Login": three rows here send its access token as a header, and the
    // refresh body B2 reads its refresh token.
    items.emplace_back(folder("Auth", {
        {"Login", POST, "/auth/login", {}, false, {}, {}, B1, false,
            "Credentials come from the DummyJSON environment. The response carries accessToken and refreshToken \u2014 every request in this collection that needs auth reads them with {{@Login.body.accessToken}}."},
        {"Me", GET, "/auth/me", {}, true, {}, {}, {}, false,
            "Chained: the Authorization header reads Login's last response. Send Login first, or press Send chain."},
        {"Refresh token", POST, "/auth/refresh", {}, false, {}, {}, B2, false,
            "Trades Login's refreshToken for a new access token."},
        {"My products (auth)", GET, "/auth/products", {{"limit", "5"}, {"select", "title,price"}}, true, {}, {}, {}, false,
            "Any resource works under /auth/\u2026 when you send a bearer token."},
        {"My carts (auth)", GET, "/auth/carts", {{"limit", "3"}}, true, {}, {}, {}, false, {}},
    }));
    // Chained placeholders find a request by name, whichever folder holds it: "List products" is
    // in "Products" and "Posts" in "Posts & more". After a Login response whose body has id 7, "My
    // posts" goes to /posts/user/7.
    items.emplace_back(folder("Chained flows", {
        {"My posts", GET, "/posts/user/{{@Login.body.id}}", {{"limit", "5"}, {"select", "title,tags"}}, false, {}, {}, {}, false,
            "The user id comes from Login's response body, so the path itself is chained."},
        {"My todos", GET, "/todos/user/{{@Login.body.id}}", {{"limit", "5"}}, false, {}, {}, {}, false, {}},
        {"First product details", GET, "/products/{{@List products.body.products.0.id}}", {}, false, {}, {}, {}, false,
            "Reads the first id out of \u201CList products\u201D \u2014 send that first (or Send chain). Array items use .0, .1, \u2026"},
        {"Comments on first post", GET, "/posts/{{@Posts.body.posts.0.id}}/comments", {{"limit", "3"}}, false, {}, {}, {}, false, {}},
    }));
    items.emplace_back(folder("Products", {
        {"List products", GET, "/products", {{"limit", "10"}, {"skip", "0"}, {"select", "title,price,category"}}, false,
            "X-Request-ID", "{{$uuid}}", {}, true,
            "select= trims the payload; remove it to see full objects (a good test for the tree view). X-Request-ID is a dynamic value, new on every send."},
        {"Product by id", GET, "/products/{{productId}}", {}, false, {}, {}, {}, true,
            "productId is a collection variable \u2014 change it on the collection page."},
        {"Products in category", GET, "/products/category/{{category}}", {{"limit", "5"}, {"select", "title,price"}}, false, {}, {}, {}, true, {}},
        {"Search products", GET, "/products/search", {{"q", "phone"}, {"limit", "5"}, {"select", "title,price"}}, false, {}, {}, {}, true, {}},
        {"Category list", GET, "/products/category-list", {}, false, {}, {}, {}, true, {}},
        {"Add product", POST, "/products/add", {}, false, {}, {}, B3, true,
            "DummyJSON simulates writes: you get the created object back (201) but nothing is stored."},
        {"Replace product", PUT, "/products/{{productId}}", {}, false, {}, {}, B4, true, {}},
        {"Patch product price", PATCH, "/products/{{productId}}", {}, false, {}, {}, B5, true, {}},
        {"Delete product", DELETE_, "/products/{{productId}}", {}, false, {}, {}, {}, true,
            "Returns the object with isDeleted: true and deletedOn."},
    }));
    items.emplace_back(folder("Users", {
        {"List users", GET, "/users", {{"limit", "5"}, {"select", "firstName,lastName,email"}}, false, {}, {}, {}, true, {}},
        {"User by id", GET, "/users/{{userId}}", {}, false, {}, {}, {}, true, {}},
        {"Search users", GET, "/users/search", {{"q", "Emily"}, {"limit", "5"}, {"select", "firstName,lastName"}}, false, {}, {}, {}, true, {}},
        {"Filter users", GET, "/users/filter", {{"key", "hair.color"}, {"value", "Brown"}, {"limit", "3"}, {"select", "firstName,hair"}}, false, {}, {}, {}, true, {}},
        {"Add user", POST, "/users/add", {}, false, {}, {}, B6, true, {}},
        {"Patch user", PATCH, "/users/{{userId}}", {}, false, {}, {}, B7, true, {}},
        {"Delete user", DELETE_, "/users/{{userId}}", {}, false, {}, {}, {}, true, {}},
    }));
    items.emplace_back(folder("Carts", {
        {"Cart by id", GET, "/carts/{{cartId}}", {}, false, {}, {}, {}, true, {}},
        {"User's carts", GET, "/carts/user/{{userId}}", {}, false, {}, {}, {}, true, {}},
        {"Add cart", POST, "/carts/add", {}, false, {}, {}, B8, true, {}},
        {"Update cart (merge)", PUT, "/carts/{{cartId}}", {}, false, {}, {}, B9, true,
            "merge: true keeps the existing products and adds the new ones."},
        {"Delete cart", DELETE_, "/carts/{{cartId}}", {}, false, {}, {}, {}, true, {}},
    }));
    // "Comments on first post" reads the request "Posts", not this folder. A second request of
    // that name placed earlier in the collection would be read in its stead.
    items.emplace_back(folder("Posts & more", {
        {"Posts", GET, "/posts", {{"limit", "5"}, {"select", "title,tags,reactions"}}, false, {}, {}, {}, true, {}},
        {"Post by id", GET, "/posts/{{postId}}", {}, false, {}, {}, {}, true, {}},
        {"Search posts", GET, "/posts/search", {{"q", "love"}, {"limit", "5"}, {"select", "title"}}, false, {}, {}, {}, true, {}},
        {"Posts by tag", GET, "/posts/tag/history", {{"limit", "5"}, {"select", "title,tags"}}, false, {}, {}, {}, true, {}},
        {"Post comments", GET, "/posts/{{postId}}/comments", {{"limit", "3"}}, false, {}, {}, {}, true, {}},
        {"Add post", POST, "/posts/add", {}, false, {}, {}, B10, true, {}},
        {"Update post", PUT, "/posts/{{postId}}", {}, false, {}, {}, B11, true, {}},
        {"Delete post", DELETE_, "/posts/{{postId}}", {}, false, {}, {}, {}, true, {}},
        {"Random todo", GET, "/todos/random", {}, false, {}, {}, {}, true, {}},
        {"Recipe", GET, "/recipes/1", {}, false, {}, {}, {}, true, {}},
        {"Random quote", GET, "/quotes/random", {}, false, {}, {}, {}, true, {}},
        {"Health check", GET, "/test", {}, false, {}, {}, {}, true,
            "Echoes the method \u2014 handy for checking connectivity."},
    }));
    c.items = CollectionItems(std::move(items));
    // Every key here fills a placeholder in a path or body above: productId 1 turns
    // /products/{{productId}} into /products/1. The login values are in the environment instead.
    c.variables = rows({{"productId", "1"}, {"userId", "1"}, {"cartId", "1"}, {"postId", "1"}, {"category", "smartphones"}});
    c.auth = Auth::none();
    c.notes = "Free fake REST API for prototyping \u2014 " + base + "/docs" +
              ". Writes are simulated: responses look real, nothing persists.";
    c.baseURL = base;
    c.icon = "shippingbox.fill";
    c.color = "amber";
    return c;
}

Workspace workspace() {
    Workspace w;
    w.version = 1;
    w.collections = CowVector<APICollection>({collection()});
    // Made once and used for both the active id and the list; a second call of environment() would
    // give another id, and the active one would match nothing.
    APIEnvironment env = environment();
    w.activeEnvironmentID = env.id;
    w.environments = CowVector<APIEnvironment>({env});
    return w;
}

const std::set<std::string>& names() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // When the reset in SampleUpgrades is due it takes any collection with one of these names for
    // sample content, so a name added here makes it replace collections called that.
    static const std::set<std::string> names{"Getting Started", "Quick Fetches", "DummyJSON"};
    return names;
}

} // namespace SampleWorkspace

} // namespace dovremark
