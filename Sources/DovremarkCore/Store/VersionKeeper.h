#pragma once
// The store's side of the version archive: the archive of its folder's "versions", when the
// store last took a version and of what workspace, and how many version files it wrote.
//
// Taking a version writes the workspace's encoded bytes unless they equal the newest version's;
// `versionsRevision` (counted only for a file written), `lastVersionAt` and
// `lastVersionWorkspace` notify the store's observers when they change.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Model/Models.h"
#include "Platform/Time/Clock.h"
#include "Store/StoreProperty.h"
#include "Store/WorkspaceVersions.h"

namespace dovremark {

class VersionKeeper {
public:
    static constexpr double autoVersionInterval = 600.0;  // seconds between two automatic versions

    // `folderPath` is the workspace folder; the versions live in its "versions" folder.
    VersionKeeper(const std::string& folderPath, const StoreObservers& observers, std::shared_ptr<const Clock> clock);

    const VersionArchive& archive() const { return archive_; }
    std::int64_t revision() const { return revision_; }
    const std::optional<Date>& lastAt() const { return lastAt_; }
    const std::optional<Workspace>& lastWorkspace() const { return lastWorkspace_; }

    // Takes a version of `workspace`, whose document bytes are `bytes`, with `reason`. The bytes
    // are let go of (and a large copy's pages given back to the system) before it returns.
    void take(const Workspace& workspace, std::string bytes, const std::string& reason);
    // Whether the automatic version is due at `at`: none taken yet, or the last one 600 s ago.
    bool autosaveDue(Date at) const;
    // Whether `current` is not in the last version as it is now (or no version was taken).
    bool editedSinceLast(const APIRequest& current) const;
    // Whether taking over an outside document at `at` takes a version first: always with unsaved
    // changes (they are made again on top), otherwise at most once per 600 s, so that writers
    // taking turns on one folder do not fill the disk with a full copy per change.
    bool takeOverVersionDue(Date at, bool hadUnsaved) const;
    void tookOverVersion(Date at) { lastTakeOverAt_ = at; }

private:
    const StoreObservers& observers_;
    std::shared_ptr<const Clock> clock_;
    VersionArchive archive_;
    std::int64_t revision_ = 0;
    std::optional<Date> lastAt_;
    std::optional<Workspace> lastWorkspace_;
    std::optional<Date> lastTakeOverAt_;  // the last version taken before a takeover
};

} // namespace dovremark
