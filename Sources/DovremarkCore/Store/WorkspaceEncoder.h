#pragma once
// The store's writer of "workspace.json", which reuses the bytes of everything that did not
// change since its previous document, and the fingerprint by which the store knows the bytes it
// last wrote without keeping them.
//
// The model shares its storage between copies and copies it on the first change, so an item
// (folder or request) whose payload is the very one of the previous document, and an
// environment whose rows are, hold what they held then. The encoder keeps a copy of each such
// value beside its bytes, so that their storage can neither be changed in place nor freed and
// reused while the bytes are kept: the same storage always means the same content. Every kind of
// change (a mutator, undo, redo, a document taken over, a restore) replaces the storage of what it
// touches and of everything above it, so it is written again; what it does not touch is reused.
// The output is byte for byte that of encodeWorkspaceDocument.
//
// Belongs to the thread of its store, like everything else of the store.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Model/Models.h"
#include "Platform/Loading/SHA256.h"

namespace dovremark {

// A run of a document's bytes, shared by the documents that contain it. A piece is one
// allocation: the count of its holders, its digest once asked for, and the bytes themselves
// (a document of 10,000 requests keeps about as many pieces, so what each costs beside its
// bytes counts).
class DocumentPiece {
public:
    // A holder of a piece; copies share it, and the last one to go frees it.
    class Ref {
    public:
        Ref() = default;
        Ref(const Ref& other) noexcept : piece_(other.piece_) { retain(); }
        Ref(Ref&& other) noexcept : piece_(std::exchange(other.piece_, nullptr)) {}
        Ref& operator=(Ref other) noexcept {
            std::swap(piece_, other.piece_);
            return *this;
        }
        ~Ref() { release(); }
        const DocumentPiece* operator->() const { return piece_; }
        const DocumentPiece& operator*() const { return *piece_; }
        explicit operator bool() const { return piece_ != nullptr; }

    private:
        friend class DocumentPiece;
        explicit Ref(DocumentPiece* piece) : piece_(piece) {}
        void retain() const noexcept;
        void release() noexcept;
        DocumentPiece* piece_ = nullptr;
    };

    // A piece holding a copy of the bytes.
    static Ref make(std::string_view bytes);

    std::string_view bytes() const { return {reinterpret_cast<const char*>(this + 1), size_}; }
    // The SHA-256 of the bytes, computed when first asked for (by a fingerprint).
    const sha256::Digest& digest() const;

    DocumentPiece(const DocumentPiece&) = delete;
    DocumentPiece& operator=(const DocumentPiece&) = delete;

private:
    explicit DocumentPiece(std::size_t size) : size_(size) {}
    mutable std::atomic<std::uint32_t> holders_{1};
    mutable bool hasDigest_ = false;
    std::size_t size_;
    mutable sha256::Digest digest_{};
};

// One encoded document: its bytes are those of its pieces, in order.
class EncodedDocument {
public:
    using Pieces = std::vector<DocumentPiece::Ref>;
    EncodedDocument() = default;
    explicit EncodedDocument(Pieces pieces);

    const Pieces& pieces() const { return pieces_; }
    std::size_t size() const { return size_; }
    // Views of the pieces, for writing them out where they are.
    std::vector<std::string_view> parts() const;
    // The bytes in one string.
    std::string flattened() const;

private:
    Pieces pieces_;
    std::size_t size_ = 0;
};

class WorkspaceEncoder {
public:
    WorkspaceEncoder();
    ~WorkspaceEncoder();
    WorkspaceEncoder(const WorkspaceEncoder&) = delete;
    WorkspaceEncoder& operator=(const WorkspaceEncoder&) = delete;

    // The document of `workspace`: the bytes of encodeWorkspaceDocument(workspace), in pieces.
    // Items and environments of the previous document that are still there at the same place
    // are not written again (a folder with everything in it at once); what is written is kept
    // for the next call. Throws what the model's writer throws (a timeout that is not finite);
    // what was kept may then be partly gone, and is written again by the next call.
    EncodedDocument encode(const Workspace& workspace);
    // How many values the last call took from the one before, a folder with all it holds
    // counting once (for tests and benchmarks).
    std::size_t reusedCount() const { return reused_; }

private:
    class Session;
    struct Level;
    // Where a value sits decides its indentation and its separator.
    struct Key {
        const void* storage;
        std::size_t depth;
        bool first;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    // The bytes of one array element, separator included, and the value they were written from:
    // a request's in one piece, a folder's in as many as it took (its items' among them).
    struct ItemEntry {
        CollectionItem item;
        DocumentPiece::Ref piece;
        std::unique_ptr<EncodedDocument::Pieces> pieces;
        std::unique_ptr<Level> children;  // a folder's items
        std::span<const DocumentPiece::Ref> all() const {
            if (pieces) return *pieces;
            return {&piece, piece ? 1u : 0u};
        }
    };
    struct EnvironmentEntry {
        APIEnvironment environment;
        DocumentPiece::Ref piece;
    };
    // The items of one list (a collection's or a folder's).
    struct Level {
        std::unordered_map<Key, ItemEntry, KeyHash> entries;
        std::unordered_map<UUID, Key> folders;  // the entry of each folder by its id, to look inside
    };
    std::unordered_map<UUID, Level> collections_;  // by collection id
    std::unordered_map<Key, EnvironmentEntry, KeyHash> environments_;
    std::size_t pieceCount_ = 0;
    std::size_t reused_ = 0;
};

// What identifies the bytes of a document without keeping them: their size and a digest, the
// SHA-256 over the SHA-256 of each piece, whose lengths are kept to check other bytes the same way.
// Equal bytes in the same pieces give equal fingerprints.
class DocumentFingerprint {
public:
    static DocumentFingerprint of(const EncodedDocument& document);
    // Bytes taken as one piece (a document read from the file).
    static DocumentFingerprint of(std::string_view bytes);
    // Whether `bytes` are the bytes fingerprinted (within the strength of SHA-256).
    bool matches(std::string_view bytes) const;
    std::uint64_t size() const { return size_; }
    friend bool operator==(const DocumentFingerprint&, const DocumentFingerprint&) = default;

private:
    std::uint64_t size_ = 0;
    std::vector<std::uint64_t> lengths_;
    sha256::Digest digest_{};
};

} // namespace dovremark
