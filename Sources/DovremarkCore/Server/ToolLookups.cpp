/*
 * Finds requests, collections, environments and folders in the workspace from an id or a name. An
 * id is tried first where one is allowed, then the whole name ignoring case, and for requests
 * alone a part of the name. NameMatcher prepares the searched text once so that a scan over many
 * names stays cheap. Requests, collections and environments are returned as copies, so a later
 * change to the store does not affect them.
 */
#include "Server/ToolLookups.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Platform/Text/Text.h"
#include "Server/MCPError.h"
#include "Store/WorkspaceStore.h"

namespace dovremark::ToolLookups {

using JSON = nlohmann::json;

namespace {

// Compares many names against one text: "equal ignoring case" (Unicode case folding, then
// canonical equivalence) and "lower-cased name contains the lower-cased text". ASCII names,
// the common case, are decided without ICU.
class NameMatcher {
public:
    // The words are cut from folded_, which must therefore be ready before the body runs.
    explicit NameMatcher(std::string_view text)
        : text_(text), folded_(text::nfc(text::foldCase(text))), lowered_(text::lowercased(text)) {
        for (std::size_t i = 0; i < folded_.size(); i += 8) foldedWords_.push_back(word(folded_, i));
    }

    // An ASCII name is settled by byte length and word comparison alone; any other name goes to
    // the full Unicode comparison.
    bool equalsIgnoringCase(std::string_view name) const {
        if (name.size() == folded_.size()) {
            // Eight bytes at a time: ASCII letters lowered and compared with the folded text.
            std::uint64_t high = 0;
            // Gathers the differing bits of all words, so it ends as 0 only if each word matched.
            std::uint64_t diff = 0;
            for (std::size_t i = 0, k = 0; i < name.size(); i += 8, ++k) {
                std::uint64_t w = word(name, i);
                high |= w;
                diff |= asciiLowered(w) ^ foldedWords_[k];
            }
            // An ASCII name folds to its lower case, which is already in NFC.
            if ((high & highBits) == 0) return diff == 0;
        } else if (text::isASCII(name)) {
            // Folding keeps the length of an ASCII name, so a different length rules out a match.
            return false;
        }
        // Equal length proves nothing for a non-ASCII name, whose folded or normalised form may
        // have another length.
        return text::equalIgnoringCase(name, text_);
    }

    bool isPartOf(std::string_view name) const {
        if (text::isASCII(name)) {
            // Lowering ASCII keeps the length, so a longer text cannot be contained and the copy
            // is saved.
            if (lowered_.size() > name.size()) return false;
            std::string lower(name);
            for (char& c : lower) c = text::asciiLower(c);
            return lower.find(lowered_) != std::string::npos;
        }
        return text::lowercased(name).find(lowered_) != std::string::npos;
    }

private:
    static constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    static constexpr std::uint64_t ones = 0x0101010101010101ULL;

    // The eight bytes from `i`, zero-padded past the end.
    static std::uint64_t word(std::string_view s, std::size_t i) {
        std::uint64_t w = 0;
        // memcpy allows any alignment and stops at the end of the text. The byte order is the
        // machine's, which does no harm because both sides of the comparison are read this way.
        // `i` must not be past the end.
        std::memcpy(&w, s.data() + i, std::min<std::size_t>(8, s.size() - i));
        return w;
    }
    // 'A'-'Z' become 'a'-'z' in every byte; other bytes (below 0x80) stay.
    static std::uint64_t asciiLowered(std::uint64_t w) {
        // With the top bit of each byte cleared, the sums below reach at most 0xBE, so no byte
        // carries into the next.
        std::uint64_t low = w & ~highBits;
        // Adds 0x3F to each byte: 'A' (0x41) becomes 0x80, so the top bit is set from 'A' upwards.
        // The next line adds 0x25, which takes 'Z' (0x5A) to 0x7F and only the character after it
        // to 0x80.
        std::uint64_t atLeastA = low + (0x80 - 'A') * ones;
        std::uint64_t aboveZ = low + (0x80 - 'Z' - 1) * ones;
        std::uint64_t upper = atLeastA & ~aboveZ & ~w & highBits;
        // The mark 0x80 moved down two places is 0x20, the bit between the cases: 0x41 becomes
        // 0x61, 'a'.
        return w | (upper >> 2);
    }

    std::string text_;
    std::string folded_;
    std::string lowered_;
    std::vector<std::uint64_t> foldedWords_;
};

} // namespace

APIRequest findRequest(WorkspaceStore& store, const JSON* value) {
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) {
        throw MCPError(rpc::invalidParams, "request is required (id or name)");
    }
    const std::string& text = value->get_ref<const std::string&>();
    // A text that parses as an id but belongs to no request is still tried as a name.
    if (auto id = UUID::parse(text)) {
        if (auto request = store.request(*id)) return *request;
    }
    // Whole names through the store's index: the matches in document order, as a scan finds them.
    const auto& exact = store.index().requestsNamedIgnoringCase(text);
    if (exact.size() == 1) return *exact.front().request;
    // Several whole-name matches are an error that lists the ids, so the caller can choose. Parts
    // of names are tried only when no whole name matched.
    if (exact.size() > 1) {
        std::string message = std::to_string(exact.size()) + " requests are named " + text + "; use an id: ";
        for (std::size_t i = 0; i < exact.size(); ++i) {
            if (i > 0) message += ", ";
            message += exact[i].request->id.string();
        }
        throw MCPError(rpc::invalidParams, message);
    }
    const Workspace& workspace = store.workspace();
    NameMatcher matcher(text);
    const APIRequest* partial = nullptr;
    std::size_t partialCount = 0;
    for (std::size_t c = 0; c < workspace.collections.size() && partialCount < 2; ++c) {
        Tree::forEachRequest(workspace.collections[c].items, [&](const APIRequest& r) {
            // A second match is enough to know that the part is ambiguous. The rest of the current
            // collection is still visited but ignored, and the outer loop then stops.
            if (partialCount < 2 && matcher.isPartOf(r.name)) {
                ++partialCount;
                partial = &r;
            }
        });
    }
    // `partial` points into the store's workspace and is copied out here. No match and several
    // matches both lead to the error below.
    if (partialCount == 1) return *partial;
    throw MCPError(rpc::invalidParams, "No request matches " + text + ". Use list_requests.");
}

APICollection findCollection(WorkspaceStore& store, std::string_view text) {
    if (auto id = UUID::parse(text)) {
        if (auto collection = store.collection(*id)) return *collection;
    }
    NameMatcher matcher(text);
    for (const auto& collection : store.workspace().collections) {
        // Of several collections with the same name the first in workspace order is taken, without
        // an error.
        if (matcher.equalsIgnoringCase(collection.name)) return collection;
    }
    throw MCPError(rpc::invalidParams, "No collection named " + std::string(text) + ". Use list_collections.");
}

std::optional<APIEnvironment> findEnvironment(WorkspaceStore& store, std::string_view name) {
    NameMatcher matcher(name);
    for (const auto& environment : store.workspace().environments) {
        if (matcher.equalsIgnoringCase(environment.name)) return environment;
    }
    // Finding nothing is no error here; the caller decides what it means.
    return std::nullopt;
}

APICollection findOrCreateCollection(WorkspaceStore& store, const std::string& text) {
    try {
        return findCollection(store, text);
    } catch (const MCPError&) {
    }
    APICollection collection;
    collection.id = UUID::random();
    collection.name = text;
    collection.auth = Auth::none();
    collection.icon = std::string(APICollection::defaultIcon);
    collection.color = std::string(APICollection::defaultColor);
    return store.addCollection(std::move(collection));
}

std::optional<UUID> folderIDNamed(std::string_view name, const CollectionItems& items) {
    NameMatcher matcher(name);
    std::optional<UUID> found;
    // A std::function, so that the lambda can call itself by reference. Returning true ends the
    // search on all levels at once.
    std::function<bool(const CollectionItems&)> search = [&](const CollectionItems& level) {
        for (const auto& item : level) {
            if (const Folder* folder = item.folder()) {
                if (matcher.equalsIgnoringCase(folder->name)) {
                    found = folder->id;
                    return true;
                }
                // A folder's contents are searched before its next sibling, so a match nested in
                // the first folder wins over a later one at the top level.
                if (search(folder->items)) return true;
            }
        }
        return false;
    };
    search(items);
    return found;
}

void walk(const CollectionItems& items, std::vector<std::string>& path, const Visitor& visit) {
    for (const auto& item : items) {
        if (const APIRequest* r = item.request()) {
            // The visitor sees the one shared path vector, which changes as the walk goes on, so
            // it must copy the names it wants to keep.
            visit(*r, path);
        } else if (const Folder* folder = item.folder()) {
            path.push_back(folder->name);
            walk(folder->items, path, visit);
            // Undoes the push, so siblings see only their own parents and the caller gets `path`
            // back as it was passed in.
            path.pop_back();
        }
    }
}

} // namespace dovremark::ToolLookups
