// Taking versions of the store's workspace, and when they are due.
#include "Store/VersionKeeper.h"

#include <chrono>

#include "Platform/System/Files.h"
#include "Platform/System/Memory.h"

namespace dovremark {

namespace {

double secondsBetween(Date later, Date earlier) { return std::chrono::duration<double>(later - earlier).count(); }

} // namespace

VersionKeeper::VersionKeeper(const std::string& folderPath, const StoreObservers& observers, std::shared_ptr<const Clock> clock)
    : observers_(observers), clock_(std::move(clock)), archive_(Files::join(folderPath, "versions")) {}

void VersionKeeper::take(const Workspace& workspace, std::string bytes, const std::string& reason) {
    const bool large = bytes.size() >= Memory::hugePageAdviceMinimum;
    const bool saved = archive_.save(bytes, reason, clock_->now()).has_value();
    // The document's bytes in one piece were a second copy of the document, left behind by
    // the allocator for a size the session rarely asks for again.
    std::string().swap(bytes);
    if (large) Memory::returnFreedMemory();
    if (saved) observers_.assign(StoreProperty::versionsRevision, revision_, revision_ + 1);
    observers_.assign(StoreProperty::lastVersionAt, lastAt_, std::optional<Date>(clock_->now()));
    observers_.assign(StoreProperty::lastVersionWorkspace, lastWorkspace_, std::optional<Workspace>(workspace));
}

bool VersionKeeper::autosaveDue(Date at) const {
    return !lastAt_ || secondsBetween(at, *lastAt_) >= autoVersionInterval;
}

bool VersionKeeper::editedSinceLast(const APIRequest& current) const {
    const APIRequest* copy = nullptr;
    if (lastWorkspace_) {
        for (const auto& c : lastWorkspace_->collections)
            if ((copy = Tree::firstRequestWithID(c.items, current.id))) break;
    }
    return !copy || !(*copy == current);
}

bool VersionKeeper::takeOverVersionDue(Date at, bool hadUnsaved) const {
    return hadUnsaved || !lastTakeOverAt_ || secondsBetween(at, *lastTakeOverAt_) >= autoVersionInterval;
}

} // namespace dovremark
