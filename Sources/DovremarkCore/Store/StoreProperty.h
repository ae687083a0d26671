#pragma once
// The observable properties of a workspace store, and the observer list through which the
// store and its parts notify them.
#include "Platform/Utility/Observable.h"

namespace dovremark {

enum class StoreProperty {
    workspace,
    history,
    lastError,
    saveTask,
    lastWrittenData,
    watchTimer,
    watchedModification,
    historyModification,
    undoStack,
    redoStack,
    coalescing,
    grouping,
    lastVersionAt,
    lastVersionWorkspace,
    versionsRevision,
};

using StoreObservers = Observable<StoreProperty>;

} // namespace dovremark
