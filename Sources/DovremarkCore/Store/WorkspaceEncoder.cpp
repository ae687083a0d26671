#include "Store/WorkspaceEncoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>

#include "Platform/JSON/StoreJSON.h"

namespace dovremark {

using StoreJSON::Writer;

// ---- Pieces and documents ----

DocumentPiece::Ref DocumentPiece::make(std::string_view bytes) {
    static_assert(alignof(DocumentPiece) <= alignof(std::max_align_t));
    void* memory = ::operator new(sizeof(DocumentPiece) + bytes.size());
    auto* piece = new (memory) DocumentPiece(bytes.size());
    if (!bytes.empty()) std::memcpy(static_cast<char*>(memory) + sizeof(DocumentPiece), bytes.data(), bytes.size());
    return Ref(piece);
}

void DocumentPiece::Ref::retain() const noexcept {
    if (piece_) piece_->holders_.fetch_add(1, std::memory_order_relaxed);
}

void DocumentPiece::Ref::release() noexcept {
    if (!piece_ || piece_->holders_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    piece_->~DocumentPiece();
    ::operator delete(static_cast<void*>(piece_));
    piece_ = nullptr;
}

const sha256::Digest& DocumentPiece::digest() const {
    if (!hasDigest_) {
        digest_ = sha256::digest(bytes());
        hasDigest_ = true;
    }
    return digest_;
}

EncodedDocument::EncodedDocument(Pieces pieces) : pieces_(std::move(pieces)) {
    for (const auto& p : pieces_) size_ += p->bytes().size();
}

std::vector<std::string_view> EncodedDocument::parts() const {
    std::vector<std::string_view> parts;
    parts.reserve(pieces_.size());
    for (const auto& p : pieces_) parts.emplace_back(p->bytes());
    return parts;
}

std::string EncodedDocument::flattened() const {
    std::string bytes;
    bytes.reserve(size_);
    for (const auto& p : pieces_) bytes += p->bytes();
    return bytes;
}

// ---- Encoding ----

std::size_t WorkspaceEncoder::KeyHash::operator()(const Key& k) const noexcept {
    auto bits = reinterpret_cast<std::uintptr_t>(k.storage);
    std::uint64_t h = (static_cast<std::uint64_t>(bits) ^ (k.depth << 1) ^ (k.first ? 1u : 0u)) * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

WorkspaceEncoder::WorkspaceEncoder() = default;
WorkspaceEncoder::~WorkspaceEncoder() = default;

// One run of encode(): the new document's pieces and what is kept for the next run, taken out of
// what the previous run kept. The members of each object go in ascending order of their keys,
// from the model's field lists; requests and environments are written by the model's own writer.
class WorkspaceEncoder::Session {
public:
    explicit Session(WorkspaceEncoder& previous) : previous_(previous) { pieces.reserve(previous.pieceCount_ + 64); }

    // The workspace object; collections and environments go through collection() and environment().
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
        std::string_view run = w_.cutInPlace();
        if (!run.empty()) pieces.push_back(DocumentPiece::make(run));
    }

    EncodedDocument::Pieces pieces;
    std::unordered_map<UUID, Level> collections;
    std::unordered_map<Key, EnvironmentEntry, KeyHash> environments;
    std::size_t reused = 0;

private:
    // The lists that items are looked up in and kept in: the previous run's (none when it
    // had none there) and this run's.
    struct Levels {
        Level* previous = nullptr;
        Level* kept = nullptr;
    };

    void value(const std::string& s) { w_.string(s); }
    void value(const UUID& id) { w_.uuid(id); }
    void value(std::int64_t n) { w_.integer(n); }
    void value(const CowVector<APICollection>& list) {
        w_.beginArray();
        for (const auto& c : list) collection(c);
        w_.endArray();
    }
    void value(const CowVector<APIEnvironment>& list) {
        w_.beginArray();
        for (const auto& e : list) environment(e);
        w_.endArray();
    }
    void value(const CollectionItems& list) {
        w_.beginArray();
        for (const auto& i : list) item(i);
        w_.endArray();
    }
    template <class V>
    void value(const V& v) {
        dovremark::encode(w_, v);
    }

    Key here(const void* storage) const { return Key{storage, w_.depth(), w_.nextIsFirst()}; }

    // Elements written before, at this very place.
    void reuse(std::span<const DocumentPiece::Ref> earlier) {
        flush();
        pieces.insert(pieces.end(), earlier.begin(), earlier.end());
        w_.externalElement();
        ++reused;
    }

    // The items of a collection are kept under its id; its other members are written each time.
    void collection(const APICollection& c) {
        auto found = previous_.collections_.find(c.id);
        const Levels saved = levels_;
        levels_ = Levels{found == previous_.collections_.end() ? nullptr : &found->second, &collections[c.id]};
        object(c);
        levels_ = saved;
    }

    // A request is reused whole, and so is a folder with everything in it; a folder that changed
    // is written around its items, each of which may be reused.
    void item(const CollectionItem& item) {
        const Folder* folder = item.folder();
        const Key key = here(folder ? static_cast<const void*>(folder) : static_cast<const void*>(item.request()));
        Level& kept = *levels_.kept;
        if (Level* previous = levels_.previous) {
            if (auto found = previous->entries.find(key); found != previous->entries.end()) {
                reuse(found->second.all());
                keep(kept, key, folder, std::move(previous->entries.extract(found).mapped()));
                return;
            }
        }
        if (auto again = kept.entries.find(key); again != kept.entries.end()) {  // the same value twice in a list
            reuse(again->second.all());
            return;
        }
        flush();
        const std::size_t begin = pieces.size();
        std::unique_ptr<Level> children;
        if (folder) {
            children = std::make_unique<Level>();
            const Levels saved = levels_;
            levels_ = Levels{insideEarlier(folder->id), children.get()};
            w_.beginObject();
            w_.key("folder");
            w_.beginObject();
            w_.key("_0");
            object(*folder);
            w_.endObject();
            w_.endObject();
            levels_ = saved;
        } else {
            dovremark::encode(w_, item);
        }
        flush();
        ItemEntry entry{item, {}, nullptr, std::move(children)};
        if (pieces.size() == begin + 1) {
            entry.piece = pieces.back();
        } else {
            entry.pieces = std::make_unique<EncodedDocument::Pieces>(
                pieces.begin() + static_cast<std::ptrdiff_t>(begin), pieces.end());
        }
        keep(kept, key, folder, std::move(entry));
    }

    void keep(Level& level, const Key& key, const Folder* folder, ItemEntry entry) {
        if (level.entries.try_emplace(key, std::move(entry)).second && folder) level.folders[folder->id] = key;
    }

    // The items the folder with that id held in the previous run, at this level.
    Level* insideEarlier(const UUID& folderID) const {
        Level* previous = levels_.previous;
        if (!previous) return nullptr;
        auto k = previous->folders.find(folderID);
        if (k == previous->folders.end()) return nullptr;
        auto e = previous->entries.find(k->second);
        if (e == previous->entries.end()) return nullptr;
        return e->second.children.get();
    }

    // Rows are shared storage; the id and the name are compared byte for byte.
    void environment(const APIEnvironment& e) {
        const Key key = here(&e.variables.vector());
        if (auto found = previous_.environments_.find(key); found != previous_.environments_.end()) {
            const APIEnvironment& kept = found->second.environment;
            if (kept.id == e.id && kept.name.size() == e.name.size() && kept.name.compare(e.name) == 0 &&
                kept.variables.sharesStorageWith(e.variables)) {
                reuse({&found->second.piece, 1});
                environments.insert(previous_.environments_.extract(found));
                return;
            }
        }
        flush();
        dovremark::encode(w_, e);
        auto piece = DocumentPiece::make(w_.cutInPlace());
        pieces.push_back(piece);
        environments.try_emplace(key, EnvironmentEntry{e, std::move(piece)});
    }

    WorkspaceEncoder& previous_;
    Writer w_;
    Levels levels_;
};

EncodedDocument WorkspaceEncoder::encode(const Workspace& workspace) {
    Session session(*this);
    session.object(workspace);
    session.flush();
    collections_ = std::move(session.collections);
    environments_ = std::move(session.environments);
    reused_ = session.reused;
    pieceCount_ = session.pieces.size();
    return EncodedDocument(std::move(session.pieces));
}

// ---- Fingerprints ----

DocumentFingerprint DocumentFingerprint::of(const EncodedDocument& document) {
    DocumentFingerprint f;
    f.size_ = document.size();
    f.lengths_.reserve(document.pieces().size());
    std::string digests;
    digests.reserve(document.pieces().size() * sizeof(sha256::Digest));
    for (const auto& p : document.pieces()) {
        f.lengths_.push_back(p->bytes().size());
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
