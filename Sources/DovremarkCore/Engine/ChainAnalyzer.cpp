/*
 * Finds links between requests by scanning their texts for chained placeholders and follows those
 * links in both directions. references reads names out of one text, dependencies merges them over
 * the fields of a request, and dependents and sendOrder both build on that result. Links are
 * resolved by request name, but requests are told apart by id, so renaming a request breaks links
 * to it while duplicate names stay distinct requests.
 */
#include "Engine/ChainAnalyzer.h"

#include <unordered_set>

#include "Model/Variables.h"
#include "Platform/Text/Text.h"

namespace dovremark::ChainAnalyzer {

namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
    for (const std::string& n : names)
        if (text::equal(n, name)) return true;
    return false;
}

} // namespace

std::vector<std::string> references(std::string_view text) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (auto placeholder = Placeholders::find(text, pos, "{{@")) {
        // Moving past the placeholder just found is what lets the loop advance and end.
        pos = placeholder->end;
        std::size_t dot = placeholder->inner.find('.');
        // Only the first dot cuts: "{{@Login.body.token}}" gives "Login", and "{{@v1.2.body}}"
        // gives "v1", so a name containing a dot can't be referred to in full.
        if (dot != std::string_view::npos) names.emplace_back(Placeholders::trimName(placeholder->inner.substr(0, dot)));
    }
    return names;
}

std::vector<std::string> dependencies(const APIRequest& request) {
    std::vector<std::string> names;
    auto scan = [&names](std::string_view text) {
        if (text.find("{{@") == std::string_view::npos) return;
        for (std::string& name : references(text))
            if (!contains(names, name)) names.push_back(std::move(name));
    };
    auto scanRows = [&scan](const KeyValues& rows) {
        for (const KeyValue& row : rows) {
            // A disabled row creates no dependency, even if it holds a placeholder.
            if (!row.enabled) continue;
            scan(row.key);
            scan(row.value);
        }
    };
    scan(request.url);
    scan(request.body.raw);
    scan(request.auth.token);
    scan(request.auth.username);
    scan(request.auth.password);
    scan(request.auth.apiKeyValue);
    scanRows(request.query);
    scanRows(request.headers);
    scanRows(request.body.form);
    return names;
}

std::vector<APIRequest> dependents(const APIRequest& request, const APICollection& collection) {
    std::vector<APIRequest> out;
    for (APIRequest& other : Tree::allRequests(collection.items)) {
        if (other.id == request.id) continue;
        // Matches on the name alone, so with two requests of the same name the dependents are
        // reported for either of them, whereas sendOrder follows only the first in the tree.
        if (contains(dependencies(other), request.name)) out.push_back(std::move(other));
    }
    return out;
}

std::vector<APIRequest> sendOrder(const APIRequest& target, const APICollection& collection) {
    std::vector<APIRequest> result;
    std::unordered_set<UUID> inResult;
    std::unordered_set<UUID> visited;
    // A depth-first walk without recursion: each frame is a request whose dependencies are
    // being gone through; a request is appended once the walk below it is done.
    struct Frame {
        // Not owned: points at the target or at a request found in the collection, so both must
        // stay unchanged during the walk.
        const APIRequest* request;
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    auto visit = [&](const APIRequest& request) {
        if (!visited.insert(request.id).second) return false;
        stack.push_back({&request, dependencies(request)});
        return true;
    };
    auto append = [&](const APIRequest& request) {
        if (inResult.insert(request.id).second) result.push_back(request);
    };
    visit(target);
    while (!stack.empty()) {
        // This reference is no longer valid once visit pushes a frame and the stack grows, so
        // nothing may use frame or name after that call.
        Frame& frame = stack.back();
        if (frame.next == frame.names.size()) {
            const APIRequest* done = frame.request;
            stack.pop_back();
            if (!stack.empty()) append(*done);  // the target itself is never appended
            continue;
        }
        const std::string& name = frame.names[frame.next++];
        const APIRequest* found = Tree::firstRequestNamed(collection.items, name);
        if (!found || found->id == target.id || inResult.count(found->id)) continue;
        // Visited but not yet in the result means the request is still on the stack, in a cycle.
        // It is added at once: if the target needs B, B needs C and C needs B, the order is B, C.
        if (!visit(*found)) append(*found);  // visited already: nothing below it to wait for
    }
    return result;
}

} // namespace dovremark::ChainAnalyzer
