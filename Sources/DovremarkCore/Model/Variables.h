#pragma once
// Placeholders ({{name}}, {{$generator(args)}}, {{@Request.part.path}}) and their resolution.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Model/JSONPath.h"
#include "Model/Models.h"
#include "Platform/Text/Dates.h"
#include "Platform/Utility/Error.h"
#include "Model/StoredResponse.h"

namespace dovremark {

// A resolution stopped at VariableResolver::maxResolvedSize with placeholders left to resolve;
// description() names the limit, as the undefined-variables failure names the variables.
class ResolutionLimitError : public Error {
public:
    ResolutionLimitError();
};

class VariableResolver {
public:
    // The response to read chained values of the named request from, or none. The record is
    // shared, not copied, and must not change while anyone holds it (the store hands out records
    // of its histories, whose storage is copied on write).
    using ResponseLookup = std::function<std::shared_ptr<const StoredResponse>(std::string_view requestName)>;
    using Clock = std::function<Date()>;

    VariableResolver() = default;
    explicit VariableResolver(std::vector<std::vector<KeyValue>> scopes, ResponseLookup responseLookup = nullptr,
        Clock now = nullptr);

    const std::vector<std::vector<KeyValue>>& scopes() const { return scopes_; }
    const ResponseLookup& responseLookup() const { return responseLookup_; }
    Date now() const;

    // Every outside caller passes depth 0. Throws ResolutionLimitError when a placeholder is
    // still to be resolved once maxResolvedSize is reached.
    std::string resolve(std::string_view text, int depth = 0) const;
    std::optional<std::string> lookup(std::string_view name) const;
    std::vector<std::string> unresolvedNames(std::string_view text) const;
    // resolve(text, 0), appending to `unresolved` what unresolvedNames(text) gives, in one pass.
    // Throws ResolutionLimitError as resolve() does.
    std::string resolveCollecting(std::string_view text, std::vector<std::string>& unresolved) const;

    // Once a resolution has produced this much text (or expanded this many bytes of
    // placeholders), a further placeholder fails it: no text is handed on half resolved.
    static constexpr std::size_t maxResolvedSize = 16u << 20;
    // randomString lengths are clamped to this.
    static constexpr std::int64_t maxRandomStringLength = 1 << 20;

    // While a BuildScope lives on a thread, the chained values resolved on that thread ask the
    // response lookup once per request name and read each response body once, however many
    // placeholders refer to it. The request builder opens one per build. Scopes nest.
    class BuildScope {
    public:
        BuildScope();
        ~BuildScope();
        BuildScope(const BuildScope&) = delete;
        BuildScope& operator=(const BuildScope&) = delete;
        struct State;

    private:
        std::unique_ptr<State> state_;
        State* previous_;
    };

private:
    struct Index;
    struct Budget;
    struct Split;
    static std::shared_ptr<const Index> emptyIndex();
    const std::string* find(std::string_view name) const;
    // The raw value of the name whose canonical form and hash are given.
    const std::string* findHashed(std::size_t hash, std::string_view canonical) const;
    // The raw value of the variable that is piece `piece` of `split`, a split of `text`.
    const std::string* findVariable(const Split& split, std::size_t piece, std::string_view text) const;
    // The split of `text`, from this thread's cache when it was split lately.
    static std::shared_ptr<const Split> splitOf(std::string_view text);
    void resolveInto(std::string& out, std::string_view text, int depth, Budget& budget) const;
    bool dynamic(std::string& out, std::string_view call) const;
    bool chained(std::string& out, std::string_view reference) const;

    std::vector<std::vector<KeyValue>> scopes_;
    ResponseLookup responseLookup_;
    Clock now_;
    std::shared_ptr<const Index> index_ = emptyIndex();  // enabled rows by key; shared by copies
};

// The scopes a request's placeholders are looked up in, first scope first: the environment's
// variables, then the collection's effective variables (its rows and the derived baseUrl); a
// scope is left out when its owner is none. A caller with variables of its own for one call puts
// them in front.
std::vector<std::vector<KeyValue>> resolutionScopes(const APIEnvironment* environment, const APICollection* collection);

// "Undefined variables: " and the names, separated by ", ": the text of every failure that
// names variables no scope defines.
std::string undefinedVariablesText(const std::vector<std::string>& names);

// The placeholder syntax, for the resolver and for whoever reads placeholders without
// resolving them.
namespace Placeholders {
// One placeholder of a text: the offset of its opener, the text between the opener and the
// first "}}" after it, and the offset just past that "}}".
struct Span {
    std::size_t open;
    std::string_view inner;
    std::size_t end;
};
// The first placeholder at or after `from` that begins with `opener` ("{{" for any, "{{@" for
// a chained value written with its "@" right after the braces) and ends at the first "}}"
// after the opener; nothing when no opener follows or no "}}" follows it. Placeholders do not
// nest: a "{{" inside one is part of its text.
std::optional<Span> find(std::string_view text, std::size_t from, std::string_view opener = "{{");
// A placeholder name, generator argument or chain reference trimmed of spaces and tabs (tab
// and the Unicode space separators; line breaks stay).
std::string_view trimName(std::string_view s);
} // namespace Placeholders

// The date of `date` in the pattern syntax of Unicode Technical Standard #35, with the locale
// "en_US_POSIX" and the process's time zone; nothing when the pattern cannot be used.
std::optional<std::string> formatDate(Date date, std::string_view pattern);

} // namespace dovremark
