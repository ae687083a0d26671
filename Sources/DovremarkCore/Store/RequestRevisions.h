#pragma once
// The history of one request across the stored versions of the workspace, and the comparison of
// two copies of a request field by field with a line diff per changed field.
//
// Requests are compared through a fixed text rendering: nine named fields ("Name", "Method",
// "URL", "Params", "Headers", "Body", "Auth", "Docs", "Settings"), each a list of lines. Only
// the settings of the current body and auth kinds are rendered, row ids never, and secrets are
// masked: a password shows as "••••"; any other secret as "••••" and its last four characters
// when it has at least twelve characters, "••••" alone otherwise; an empty secret as "(empty)"
// (left out among the OAuth 2 lines). Two copies that render alike are the same revision.
// Lines compare by canonical equivalence. The functions are pure and may run on any thread.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Model/Models.h"
#include "Store/WorkspaceVersions.h"

namespace dovremark {

// One request as it stood in one stored version.
struct RequestRevision {
    WorkspaceVersion version;
    APIRequest request;

    // The version's id: the file name of the version file.
    std::string id() const { return version.id(); }
    friend bool operator==(const RequestRevision&, const RequestRevision&) = default;
};

std::size_t hashValue(const RequestRevision&);

namespace RequestDiff {

struct Line {
    enum class Kind { same, removed, added };
    Kind kind = Kind::same;
    std::string text;
    // Texts by canonical equivalence.
    friend bool operator==(const Line&, const Line&);
};

// One changed field; its id is its name.
struct Field {
    std::string name;
    std::vector<Line> lines;
    const std::string& id() const { return name; }
    friend bool operator==(const Field&, const Field&);
};

std::size_t hashValue(const Line&);
std::size_t hashValue(const Field&);

// Longest line list of either side that is still diffed line by line; beyond it a field's old
// lines are all removed and its new lines all added.
constexpr std::size_t lineLimit = 1500;

// The fields whose renderings differ, in rendering order, each with the line diff from the
// first copy's lines to the second's.
std::vector<Field> fields(const APIRequest& from, const APIRequest& to);
// The names of the changed fields joined with ", "; empty when nothing differs.
std::string summary(const APIRequest& from, const APIRequest& to);

// The rendering: the nine fields with their lines, in order.
std::vector<std::pair<std::string, std::vector<std::string>>> describe(const APIRequest& request);
// A line diff by longest common subsequence, removals before additions where both fit. When
// either side has more than `limit` lines, nothing is matched.
std::vector<Line> diff(const std::vector<std::string>& a, const std::vector<std::string>& b, std::size_t limit);

} // namespace RequestDiff

} // namespace dovremark

template <>
struct std::hash<dovremark::RequestRevision> {
    std::size_t operator()(const dovremark::RequestRevision& r) const noexcept { return dovremark::hashValue(r); }
};
template <>
struct std::hash<dovremark::RequestDiff::Line> {
    std::size_t operator()(const dovremark::RequestDiff::Line& l) const noexcept { return dovremark::RequestDiff::hashValue(l); }
};
template <>
struct std::hash<dovremark::RequestDiff::Field> {
    std::size_t operator()(const dovremark::RequestDiff::Field& f) const noexcept { return dovremark::RequestDiff::hashValue(f); }
};
