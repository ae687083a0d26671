/*
 * Builds a synthetic workspace from the bottom up, requests into folders and folders into
 * collections, and separately rebuilds a workspace from its JSON bytes. One Sequence is passed by
 * reference through the whole build, so an id or word depends on the draws made before it; adding,
 * removing or moving a draw shifts the values that come after. Whatever isn't drawn is fixed or
 * derived from the loop indices. serialRead shares no state with the builder.
 */
#pragma once
// A large, deterministic workspace for benchmarks: by default 20 collections of 10 folders of
// 50 requests (10,000 requests), about 20 MB as workspace.json. Every request carries query
// rows, headers, a JSON body, bearer authorisation and notes, so reading and writing see a
// realistic mix of texts, rows and nesting. The same arguments always give the same value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Model/Models.h"
#include "Platform/JSON/StoreJSON.h"

namespace dovremark::bench {

namespace detail {
// splitmix64: a small deterministic generator for ids and filler.
struct Sequence {
    std::uint64_t state;
    // Steps the state by a fixed odd constant, then mixes a copy of it; the mixed value is never
    // fed back. The arithmetic is unsigned, so overflow simply wraps modulo 2^64.
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    UUID uuid() {
        UUID id;
        std::uint64_t a = next();
        std::uint64_t b = next();
        // Two draws fill the 16 bytes, a into bytes 0 to 7 and b into bytes 8 to 15, lowest byte
        // first. Shifting rather than copying memory gives the same id on machines of either byte
        // order.
        for (int i = 0; i < 8; ++i) {
            id.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(a >> (8 * i));
            id.bytes[static_cast<std::size_t>(i + 8)] = static_cast<std::uint8_t>(b >> (8 * i));
        }
        // Stamps the version 4 and variant bits of a random UUID over the drawn ones: a byte 6 of
        // 0xAB becomes 0x4B, and a byte 8 of 0xC5 becomes 0x85.
        id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
        id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
        return id;
    }
    std::string word() {
        static const char* const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
            "hotel", "india", "juliett", "kilo", "lima", "mike", "november", "oscar", "papa"};
        // The modulus must match the number of words in the table, or the index could run past its
        // end or leave words unused.
        return words[next() % 16];
    }
    KeyValue row(std::string key, std::string value, bool enabled = true) {
        return KeyValue{uuid(), std::move(key), std::move(value), enabled};
    }
};

// The index r decides the shape of a request, by remainders, while seq supplies the ids and words.
// So r = 9 gives page "2" in a disabled query row, an enabled X-Request-ID, the bearer token and a
// timeout of 12.5.
inline APIRequest request(Sequence& seq, std::size_t c, std::size_t f, std::size_t r) {
    APIRequest req;
    req.id = seq.uuid();
    std::string tag = std::to_string(c) + "." + std::to_string(f) + "." + std::to_string(r);
    req.name = "Request " + tag + " " + seq.word();
    // Cycles through the first five methods, so the enumeration needs at least five cases.
    req.method = allCases<HTTPMethod>[(r % 5)];
    req.url = "{{baseUrl}}/v1/" + seq.word() + "/" + seq.word() + "/items/" + std::to_string(r) + "?from=list";
    req.query = KeyValues{seq.row("page", std::to_string(r % 7), r % 2 == 0)};
    req.headers = KeyValues{seq.row("Accept", "application/json"),
        seq.row("X-Request-ID", "{{$uuid}}", r % 5 != 0)};
    std::string raw = "{\n  \"id\": " + std::to_string(r) + ",\n  \"name\": \"" + seq.word() + " " + seq.word() +
                      "\",\n  \"tags\": [";
    // The first tag is written without a comma and the other five with one in front, which keeps
    // the array valid JSON.
    for (int i = 0; i < 6; ++i) raw += (i ? ", \"" : "\"") + seq.word() + "\"";
    raw += "],\n  \"description\": \"";
    for (int i = 0; i < 8; ++i) raw += seq.word() + " ";
    raw += "\",\n  \"path\": \"/a/b/c\",\n  \"nested\": {\"ok\": true, \"count\": 3}\n}";
    req.body = RequestBody{BodyKind::json, std::move(raw), KeyValues{}};
    req.auth = Auth::requestDefault();
    // One request in three gets its own token, 17 of the default 50; the others keep the request
    // default set above.
    if (r % 3 == 0) {
        req.auth.kind = AuthKind::bearer;
        req.auth.token = "{{token}}";
    }
    // The quotes and the line break must be escaped when the notes are stored as JSON, so strings
    // that can't be copied through unchanged are part of the load.
    req.notes = "Notes for " + tag + ": " + seq.word() + " " + seq.word() + " \"quoted\" and a line\nbreak.";
    req.followRedirects = r % 4 != 0;
    // Alternates a whole number with a fractional one, so both kinds of value occur.
    req.timeout = r % 2 == 0 ? 30 : 12.5;
    return req;
}
} // namespace detail

// A count of 0 is allowed and leaves that level empty; the three environments are added whatever
// the counts are.
inline Workspace largeWorkspace(std::size_t collections = 20, std::size_t folders = 10, std::size_t requests = 50) {
    // The fixed seed makes separate calls repeat the same sequence.
    detail::Sequence seq{0x5EEDULL};
    Workspace ws;
    std::vector<APICollection> cols;
    for (std::size_t c = 0; c < collections; ++c) {
        APICollection col;
        col.id = seq.uuid();
        col.name = "Collection " + std::to_string(c);
        col.baseURL = "https://api" + std::to_string(c) + ".example.com";
        col.notes = "Collection notes " + seq.word();
        // The argument word is drawn before row runs and draws the id, so each of these rows takes
        // its word first and its id second.
        col.variables = KeyValues{seq.row("token", "secret-" + seq.word()), seq.row("tenant", seq.word())};
        col.auth.kind = AuthKind::oauth2;
        OAuth2Config oauth;
        oauth.grant = OAuth2Grant::clientCredentials;
        oauth.tokenURL = "https://auth.example.com/oauth/token";
        oauth.clientID = "client-" + std::to_string(c);
        oauth.scope = "read write";
        oauth.tokenParams = KeyValues{seq.row("audience", "https://api.example.com")};
        col.auth.oauth2 = oauth;
        std::vector<CollectionItem> items;
        for (std::size_t f = 0; f < folders; ++f) {
            Folder folder;
            folder.id = seq.uuid();
            folder.name = "Folder " + std::to_string(c) + "." + std::to_string(f);
            std::vector<CollectionItem> reqs;
            // The final size is known here, so the vector doesn't have to grow and move its
            // requests along the way.
            reqs.reserve(requests);
            for (std::size_t r = 0; r < requests; ++r) reqs.emplace_back(detail::request(seq, c, f, r));
            folder.items = CollectionItems(std::move(reqs));
            items.emplace_back(std::move(folder));
        }
        col.items = CollectionItems(std::move(items));
        cols.push_back(std::move(col));
    }
    ws.collections = CowVector<APICollection>(std::move(cols));
    std::vector<APIEnvironment> envs;
    for (int e = 0; e < 3; ++e) {
        envs.push_back(APIEnvironment{seq.uuid(), "Environment " + std::to_string(e),
            KeyValues{seq.row("baseUrl", "https://env" + std::to_string(e) + ".example.com"), seq.row("token", seq.word())}});
    }
    // The id has to be read before the next line moves envs away. The loop above always adds three
    // environments, so the first one exists.
    ws.activeEnvironmentID = envs[0].id;
    ws.environments = CowVector<APIEnvironment>(std::move(envs));
    return ws;
}

// The read of a workspace document on this thread alone: the bytes parsed, then the collections
// one after the other (decodeWorkspaceDocument reads a large document's collections in parallel).
inline Workspace serialRead(const std::string& bytes) {
    StoreJSON::Document doc(bytes);
    StoreJSON::Node root = doc.root();
    Workspace read;
    read.version = root.required("version").integer();
    std::vector<APICollection> collections;
    // Appending as the walk goes keeps the collections in document order.
    root.required("collections").forEach([&](const StoreJSON::Node& c) { collections.push_back(decodeAPICollection(c)); });
    read.collections = CowVector<APICollection>(std::move(collections));
    std::vector<APIEnvironment> environments;
    root.required("environments").forEach([&](const StoreJSON::Node& e) { environments.push_back(decodeAPIEnvironment(e)); });
    read.environments = CowVector<APIEnvironment>(std::move(environments));
    // This member may be absent from the document, in which case the field keeps its default; the
    // version and both lists are asked for as required.
    if (auto active = root.optional("activeEnvironmentID")) read.activeEnvironmentID = active->uuid();
    return read;
}

} // namespace dovremark::bench
