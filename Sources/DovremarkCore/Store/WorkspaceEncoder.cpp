#include "Store/WorkspaceEncoder.h"

#include <functional>

#include "Platform/StoreJSON.h"

namespace dovremark {

using StoreJSON::Writer;

// MARK: - Pieces and documents

const sha256::Digest& DocumentPiece::digest() const {
    if (!digest_) digest_ = sha256::digest(bytes);
    return *digest_;
}

EncodedDocument::EncodedDocument(Pieces pieces) : pieces_(std::move(pieces)) {
    for (const auto& p : pieces_) size_ += p->bytes.size();
}

std::vector<std::string_view> EncodedDocument::parts() const {
    std::vector<std::string_view> parts;
    parts.reserve(pieces_.size());
    for (const auto& p : pieces_) parts.emplace_back(p->bytes);
    return parts;
}

std::string EncodedDocument::flattened() const {
    std::string bytes;
    bytes.reserve(size_);
    for (const auto& p : pieces_) bytes += p->bytes;
    return bytes;
}

// MARK: - Encoding

std::size_t WorkspaceEncoder::KeyHash::operator()(const Key& k) const noexcept {
    std::size_t h = std::hash<const void*>()(k.storage);
    return h ^ (k.depth * 0x9E3779B97F4A7C15ULL) ^ (k.first ? 0x5555u : 0u);
}

// One run of encode(): the new document's pieces and the entries kept for the next run. The
// members of each object go in ascending order of their keys, from the model's field lists;
// requests and environments are written by the model's own writer.
class WorkspaceEncoder::Session {
public:
    explicit Session(const WorkspaceEncoder& previous) : previous_(previous) {
        items.reserve(previous.items_.size());
    }

    template <class T>
    void object(const T& v) {
        w_.beginObject();
        fields::forEachInKeyOrder<T>([&](auto index) {
            constexpr auto f = fields::at<T, index>;
            const auto& member = v.*f.member;
            if constexpr (fields::isOptional<fields::MemberType<decltype(f)>>) {
                if (!member) return;
                w_.key(f.key);
                value(*member);
            } else {
                w_.key(f.key);
                value(member);
            }
        });
        w_.endObject();
    }

    // The bytes written since the last piece become a piece.
    void flush() {
        std::string run = w_.cut();
        if (!run.empty()) pieces.push_back(std::make_shared<const DocumentPiece>(std::move(run)));
    }

    EncodedDocument::Pieces pieces;
    std::unordered_map<Key, ItemEntry, KeyHash> items;
    std::unordered_map<Key, EnvironmentEntry, KeyHash> environments;
    std::size_t reused = 0;

private:
    void value(const std::string& s) { w_.string(s); }
    void value(const UUID& id) { w_.uuid(id); }
    void value(std::int64_t n) { w_.integer(n); }
    void value(const CowVector<APICollection>& collections) {
        w_.beginArray();
        for (const auto& c : collections) object(c);
        w_.endArray();
    }
    void value(const CowVector<APIEnvironment>& environments) {
        w_.beginArray();
        for (const auto& e : environments) environment(e);
        w_.endArray();
    }
    void value(const CollectionItems& items) {
        w_.beginArray();
        for (const auto& i : items) item(i);
        w_.endArray();
    }
    template <class V>
    void value(const V& v) {
        dovremark::encode(w_, v);
    }

    Key here(const void* storage) const { return Key{storage, w_.depth(), w_.nextIsFirst()}; }

    // An element written before, at this very place.
    void reuse(const std::shared_ptr<const DocumentPiece>& piece) {
        flush();
        pieces.push_back(piece);
        w_.externalElement();
        ++reused;
    }

    // An element written now, as a piece of its own.
    std::shared_ptr<const DocumentPiece> written(auto&& write) {
        flush();
        write();
        auto piece = std::make_shared<const DocumentPiece>(w_.cut());
        pieces.push_back(piece);
        return piece;
    }

    // A request is reused whole; a folder is written around its items, each of which may be.
    void item(const CollectionItem& item) {
        if (const APIRequest* request = item.request()) {
            const Key key = here(request);
            if (auto found = previous_.items_.find(key); found != previous_.items_.end()) {
                reuse(found->second.piece);
                items.try_emplace(key, found->second);
                return;
            }
            auto piece = written([&] { dovremark::encode(w_, item); });
            items.try_emplace(key, ItemEntry{item, std::move(piece)});
            return;
        }
        w_.beginObject();
        w_.key("folder");
        w_.beginObject();
        w_.key("_0");
        object(*item.folder());
        w_.endObject();
        w_.endObject();
    }

    // Rows are shared storage; the id and the name are compared byte for byte.
    void environment(const APIEnvironment& e) {
        const Key key = here(&e.variables.vector());
        if (auto found = previous_.environments_.find(key); found != previous_.environments_.end()) {
            const APIEnvironment& kept = found->second.environment;
            if (kept.id == e.id && kept.name.size() == e.name.size() && kept.name.compare(e.name) == 0 &&
                kept.variables.sharesStorageWith(e.variables)) {
                reuse(found->second.piece);
                environments.try_emplace(key, found->second);
                return;
            }
        }
        auto piece = written([&] { dovremark::encode(w_, e); });
        environments.try_emplace(key, EnvironmentEntry{e, std::move(piece)});
    }

    const WorkspaceEncoder& previous_;
    Writer w_;
};

EncodedDocument WorkspaceEncoder::encode(const Workspace& workspace) {
    Session session(*this);
    session.object(workspace);
    session.flush();
    items_ = std::move(session.items);
    environments_ = std::move(session.environments);
    reused_ = session.reused;
    return EncodedDocument(std::move(session.pieces));
}

// MARK: - Fingerprints

DocumentFingerprint DocumentFingerprint::of(const EncodedDocument& document) {
    DocumentFingerprint f;
    f.size_ = document.size();
    f.lengths_.reserve(document.pieces().size());
    std::string digests;
    digests.reserve(document.pieces().size() * sizeof(sha256::Digest));
    for (const auto& p : document.pieces()) {
        f.lengths_.push_back(p->bytes.size());
        const auto& d = p->digest();
        digests.append(reinterpret_cast<const char*>(d.data()), d.size());
    }
    f.digest_ = sha256::digest(digests);
    return f;
}

DocumentFingerprint DocumentFingerprint::of(std::string_view bytes) {
    DocumentFingerprint f;
    f.size_ = bytes.size();
    f.lengths_.push_back(bytes.size());
    const auto d = sha256::digest(bytes);
    f.digest_ = sha256::digest(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    return f;
}

bool DocumentFingerprint::matches(std::string_view bytes) const {
    if (bytes.size() != size_) return false;
    std::string digests;
    digests.reserve(lengths_.size() * sizeof(sha256::Digest));
    std::size_t at = 0;
    for (std::uint64_t length : lengths_) {
        const auto d = sha256::digest(bytes.substr(at, length));
        digests.append(reinterpret_cast<const char*>(d.data()), d.size());
        at += length;
    }
    return sha256::digest(digests) == digest_;
}

} // namespace dovremark
