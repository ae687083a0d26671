/*
 * Implements the non-template parts of the model: defaults, copy-on-write access to an item's
 * payload, the rules that settle authorisation and variables, and equality and hashing. Comparison
 * and hashing go through each value's `fields()` list, so a member left out of that list counts in
 * neither. Items differ: they hold a shared variant, which is compared and hashed by its case.
 * Copies of an item share that payload until one of them asks for mutable access.
 */
#include "Model/Models.h"

#include "Model/FieldsCoding.h"

namespace dovremark {

bool allowsBody(HTTPMethod m) { return m != HTTPMethod::get && m != HTTPMethod::head; }

std::optional<std::string_view> contentType(BodyKind k) {
    switch (k) {
        case BodyKind::json: return "application/json";
        case BodyKind::text: return "text/plain";
        case BodyKind::xml: return "application/xml";
        case BodyKind::formURLEncoded: return "application/x-www-form-urlencoded";
        // A multipart Content-Type must carry a boundary parameter, which no fixed string can
        // supply.
        case BodyKind::none:
        case BodyKind::multipart: return std::nullopt;
    }
    return std::nullopt;
}

bool isInteractive(OAuth2Grant g) { return g == OAuth2Grant::authorizationCode || g == OAuth2Grant::deviceCode; }

KeyValue KeyValue::make(std::string key, std::string value, bool enabled) {
    return KeyValue{UUID::random(), std::move(key), std::move(value), enabled};
}

// Built on the first call and kept for the rest of the program, so callers may hold the reference.
const Auth& Auth::none() {
    static const Auth instance{};
    return instance;
}

APIRequest APIRequest::make(std::string name, std::string url) {
    APIRequest r;
    r.id = UUID::random();
    r.name = std::move(name);
    r.url = std::move(url);
    return r;
}

Auth Auth::requestDefault() {
    Auth a;
    a.kind = AuthKind::inherit;
    return a;
}

CollectionItem::CollectionItem(Folder folder) : payload_(std::make_shared<Payload>(std::move(folder))) {}
CollectionItem::CollectionItem(APIRequest request) : payload_(std::make_shared<Payload>(std::move(request))) {}

// With two copies of an item the use count is 2, so the caller's copy gets its own payload and the
// other keeps the old one. Use the pointer before copying the item again: a later copy shares this
// payload and would see further writes through it.
Folder* CollectionItem::mutableFolder() {
    if (!isFolder()) return nullptr;
    if (payload_.use_count() > 1) payload_ = std::make_shared<Payload>(*payload_);
    return std::get_if<Folder>(payload_.get());
}

APIRequest* CollectionItem::mutableRequest() {
    if (!isRequest()) return nullptr;
    if (payload_.use_count() > 1) payload_ = std::make_shared<Payload>(*payload_);
    return std::get_if<APIRequest>(payload_.get());
}

// A payload that is not a folder is a request, so `request()` is not null here. A moved-from item
// has no payload and must not be asked.
const UUID& CollectionItem::id() const {
    if (const Folder* f = folder()) return f->id;
    return request()->id;
}

const std::string& CollectionItem::name() const {
    if (const Folder* f = folder()) return f->name;
    return request()->name;
}

std::vector<UUID> CollectionItem::nestedIDs() const {
    if (const Folder* f = folder()) return Tree::allIDs(f->items);
    return {};
}

// Looks one level up: enclosing folders play no part, and the collection's setting is returned as
// stored, whatever its kind.
Auth effectiveAuth(const APIRequest& request, const APICollection* collection) {
    if (request.auth.kind != AuthKind::inherit) return request.auth;
    if (collection) return collection->auth;
    return Auth::none();
}

std::vector<KeyValue> APICollection::effectiveVariables() const {
    std::vector<KeyValue> result(variables.begin(), variables.end());
    if (baseURL.empty()) return result;
    for (const KeyValue& row : variables) {
        // A disabled "baseUrl" row does not stop the addition: with that as the sole row, the
        // result has two, the enabled one last.
        if (row.enabled && row.key == "baseUrl") return result;
    }
    // The id is new on each call, so results of two calls differ in this row.
    result.push_back(KeyValue{UUID::random(), "baseUrl", baseURL, true});
    return result;
}

bool operator==(const KeyValue& a, const KeyValue& b) { return fields::equal(a, b); }
bool operator==(const OAuth2Config& a, const OAuth2Config& b) { return fields::equal(a, b); }
bool operator==(const RequestBody& a, const RequestBody& b) { return fields::equal(a, b); }
bool operator==(const Auth& a, const Auth& b) { return fields::equal(a, b); }
bool operator==(const APIRequest& a, const APIRequest& b) { return fields::equal(a, b); }
bool operator==(const Folder& a, const Folder& b) { return fields::equal(a, b); }
bool operator==(const APICollection& a, const APICollection& b) { return fields::equal(a, b); }
bool operator==(const APIEnvironment& a, const APIEnvironment& b) { return fields::equal(a, b); }
bool operator==(const Workspace& a, const Workspace& b) { return fields::equal(a, b); }

bool operator==(const CollectionItem& a, const CollectionItem& b) {
    // Copies that still share a payload are equal without walking the whole subtree.
    if (a.payload_ == b.payload_) return true;
    return *a.payload_ == *b.payload_;
}

std::size_t hashValue(const KeyValue& v) { return fields::hash(v); }
std::size_t hashValue(const OAuth2Config& c) { return fields::hash(c); }
std::size_t hashValue(const RequestBody& b) { return fields::hash(b); }
std::size_t hashValue(const Auth& a) { return fields::hash(a); }
std::size_t hashValue(const APIRequest& r) { return fields::hash(r); }
std::size_t hashValue(const Folder& f) { return fields::hash(f); }
std::size_t hashValue(const APICollection& c) { return fields::hash(c); }
std::size_t hashValue(const APIEnvironment& e) { return fields::hash(e); }
std::size_t hashValue(const Workspace& w) { return fields::hash(w); }

std::size_t hashValue(const CollectionItem& item) {
    // The leading 1 or 2 feeds the case into the hash, as equality also tells a folder from a
    // request.
    if (const Folder* f = item.folder()) return fields::Hasher().add(1).add(hashValue(*f)).value();
    return fields::Hasher().add(2).add(hashValue(*item.request())).value();
}

// Adding, renaming or reordering a field without the same change to `codingKeys` stops the build.
static_assert(fields::keys<APICollection>() == APICollection::codingKeys);

} // namespace dovremark
