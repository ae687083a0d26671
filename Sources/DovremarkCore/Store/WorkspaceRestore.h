#pragma once
// Making entities of a workspace as they were in an older workspace: what the store's restores
// and its repeat of a whole-document step on a newer document do to the document. Functions on
// values; the store records the version and the undo step around them.
#include <vector>

#include "Model/Models.h"
#include "Store/WorkspaceDiff.h"

namespace dovremark::WorkspaceRestore {

// Undoes one line of a comparison whose older side is `from`: makes the entity the line names
// as it was in `from`, absent when it did not exist there, else with its old content at its
// old place; ids it brings back are first taken out of wherever they stand now. Content that no
// restored id names is never dropped: what stood inside a folder that is taken out goes to the
// end of that folder's restored copy.
void restore(Workspace& workspace, const WorkspaceChange& line, const Workspace& from);

// What a step that replaced the whole document `before` by `after` changed: the entities, and
// whether the active environment changed.
struct StepLines {
    std::vector<WorkspaceChange> lines;
    bool activeChanged = false;
    bool empty() const { return lines.empty() && !activeChanged; }
};
StepLines stepLines(const Workspace& before, const Workspace& after);
// Makes what the step changed as in `after`, leaving everything else of `workspace` as it is.
void reapply(Workspace& workspace, const StepLines& lines, const Workspace& after);

// Puts `oldCopy` in place of the request with its id in the first collection that holds one.
void replaceRequest(Workspace& workspace, const APIRequest& oldCopy);

} // namespace dovremark::WorkspaceRestore
