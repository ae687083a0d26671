// OAuth 2 tokens and the token cache over "oauth-tokens.json".
//
// The desktop client runs the same cache over the same file. Every operation first re-reads
// the file when its modification identity (time in nanoseconds, inode, size) differs from the
// one this cache last read or wrote, and every change is written back at once, atomically and
// with mode 0600. A file that exists but cannot be decoded counts as an empty cache; before a
// change is written over it, it is moved aside ("oauth-tokens.json.unreadable") so that its
// content is not lost.
#include <chrono>
#include <exception>

#include "Model/FieldsCoding.h"
#include "OAuth2/OAuth2.h"
#include "Platform/System/Files.h"
#include "Platform/JSON/StoreJSON.h"

namespace dovremark {

bool OAuth2Token::isUsable(Date at, double leeway) const {
    if (!expiresAt) return true;
    double left = std::chrono::duration<double>(*expiresAt - at).count();
    return left > leeway;
}

bool operator==(const OAuth2Token& a, const OAuth2Token& b) { return fields::equal(a, b); }

std::size_t hashValue(const OAuth2Token& t) { return fields::hash(t); }

void encode(StoreJSON::Writer& w, const OAuth2Token& token) { fields::encode(w, token); }

OAuth2Token decodeOAuth2Token(const StoreJSON::Node& node) {
    if (node.type() != StoreJSON::Node::Type::object)
        node.fail(StoreJSON::DecodingError::Kind::typeMismatch, "Expected to decode a token object.");
    return fields::decode<OAuth2Token, fields::RequiredNull::untyped>(node);
}

std::string encodeOAuth2TokenFile(const std::map<std::string, OAuth2TokenCache::Entry>& entries) {
    StoreJSON::Writer w;
    w.beginObject();
    w.key("tokens");
    w.beginObject();
    for (const auto& [key, entry] : entries) {  // std::map orders keys by bytes, as the writer wants
        w.key(key);
        w.beginObject();
        w.key("label");
        w.string(entry.label);
        w.key("token");
        encode(w, entry.token);
        w.endObject();
    }
    w.endObject();
    w.key("version");
    w.integer(1);
    w.endObject();
    return w.take();
}

std::map<std::string, OAuth2TokenCache::Entry> decodeOAuth2TokenFile(std::string_view bytes) {
    StoreJSON::Document document(bytes);
    StoreJSON::Node root = document.root();
    if (root.type() != StoreJSON::Node::Type::object)
        root.fail(StoreJSON::DecodingError::Kind::typeMismatch, "Expected to decode a token file object.");
    (void)root.required("version").integer();  // any integer; its value is not used
    StoreJSON::Node tokens = root.required("tokens");
    if (tokens.type() != StoreJSON::Node::Type::object)
        tokens.fail(StoreJSON::DecodingError::Kind::typeMismatch, "Expected to decode a map of tokens.");
    std::map<std::string, OAuth2TokenCache::Entry> entries;
    tokens.forEachMember([&](std::string_view key, const StoreJSON::Node& value) {
        if (value.type() != StoreJSON::Node::Type::object)
            value.fail(StoreJSON::DecodingError::Kind::typeMismatch, "Expected to decode a token entry.");
        OAuth2TokenCache::Entry entry;
        entry.label = std::string(value.required("label").string());
        StoreJSON::Node token = value.required("token");
        entry.token = decodeOAuth2Token(token);
        entries.insert_or_assign(std::string(key), std::move(entry));
    });
    return entries;
}

struct OAuth2TokenCache::FileIdentity {
    // The file as this cache last read or wrote it; nothing for no file.
    std::optional<Files::ModificationIdentity> identity;
    // The file of that identity exists but could not be decoded: move it aside before writing.
    bool undecodable = false;
};

OAuth2TokenCache::OAuth2TokenCache(std::optional<std::string> filePath)
    : filePath_(std::move(filePath)), loaded_(std::make_shared<FileIdentity>()) {
    std::lock_guard guard(lock_);
    reloadIfChanged();
}

OAuth2TokenCache::~OAuth2TokenCache() = default;

std::optional<OAuth2Token> OAuth2TokenCache::token(const std::string& key) {
    std::lock_guard guard(lock_);
    reloadIfChanged();
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second.token;
}

void OAuth2TokenCache::set(const OAuth2Token& token, const std::string& key, const std::string& label) {
    std::lock_guard guard(lock_);
    reloadIfChanged();
    entries_.insert_or_assign(key, Entry{token, label});
    persist();
}

void OAuth2TokenCache::remove(const std::string& key) {
    std::lock_guard guard(lock_);
    reloadIfChanged();
    entries_.erase(key);
    persist();
}

void OAuth2TokenCache::removeAll() {
    std::lock_guard guard(lock_);
    entries_.clear();
    persist();
}

std::map<std::string, OAuth2TokenCache::Entry> OAuth2TokenCache::allEntries() {
    std::lock_guard guard(lock_);
    reloadIfChanged();
    return entries_;
}

void OAuth2TokenCache::reloadIfChanged() {
    if (!filePath_) return;
    auto current = Files::identity(*filePath_);
    if (current == loaded_->identity) return;
    loaded_->identity = current;
    loaded_->undecodable = false;
    entries_.clear();
    try {
        auto contents = Files::read(*filePath_);
        if (!contents) {
            loaded_->identity.reset();
            return;
        }
        // The identity of the bytes actually read (the file may have changed since the look).
        loaded_->identity = contents->identity;
        try {
            entries_ = decodeOAuth2TokenFile(contents->bytes);
        } catch (const std::exception&) {
            entries_.clear();
            loaded_->undecodable = true;
        }
    } catch (const std::exception&) {
        // Exists but cannot be read (a folder in the way, an I/O error): an empty cache.
        entries_.clear();
    }
}

void OAuth2TokenCache::persist() {
    if (!filePath_) return;
    try {
        Files::createDirectories(Files::parent(*filePath_));
        std::string bytes = encodeOAuth2TokenFile(entries_);
        if (loaded_->undecodable && Files::identity(*filePath_) == loaded_->identity) {
            // Keep the content we could not read: it may be a newer format, or a file being mended.
            Files::moveAside(*filePath_);
            loaded_->identity.reset();
        }
        loaded_->undecodable = false;
        loaded_->identity = Files::writeAtomically(*filePath_, bytes);
        writeProblem_.reset();
    } catch (const Error& e) {
        // The change lives in memory until the next successful write; the caller may tell.
        writeProblem_ = e.description();
    } catch (const std::exception& e) {
        writeProblem_ = e.what();
    }
}

std::optional<std::string> OAuth2TokenCache::writeProblem() {
    std::lock_guard guard(lock_);
    return writeProblem_;
}

} // namespace dovremark

namespace dovremark {

// The service's lifetime is kept beside the cache so that a host that holds a service without
// fetching tokens (the store's own tests, a tool that only reads the cache) links none of the
// endpoint exchange.

OAuth2Service::OAuth2Service(std::shared_ptr<OAuth2TokenCache> cache, std::shared_ptr<HTTPTransport> transport,
    Clock now)
    : cache_(cache ? std::move(cache) : std::make_shared<OAuth2TokenCache>(std::nullopt)),
      transport_(std::move(transport)),
      now_(now ? std::move(now) : Clock([] { return dates::now(); })) {}

OAuth2Service::~OAuth2Service() = default;

Date OAuth2Service::now() const { return now_(); }

} // namespace dovremark
