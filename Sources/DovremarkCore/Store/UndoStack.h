#pragma once
// The undo and redo stacks of a workspace store: whole workspaces with their labels, at most
// 100 kept, the coalescing of edits to one thing within 2 seconds into one step, and the
// grouping of several changes into one step.
//
// It records and hands back workspaces; the store makes them its document. Every assignment of
// a stack or of the coalescing key notifies the store's observers (`undoStack`, `redoStack`,
// `coalescing`); `grouping` notifies when it changes.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Model/Models.h"
#include "Platform/Text/Dates.h"
#include "Store/StoreProperty.h"

namespace dovremark {

class UndoStack {
public:
    static constexpr std::size_t limit = 100;        // steps kept
    static constexpr double coalescingWindow = 2.0;  // seconds

    struct Step {
        Workspace workspace;
        std::string label;
    };
    struct Coalescing {
        std::string key;
        Date at;
    };
    // Both stacks and the coalescing key, to be put back after a change that did not last.
    struct State {
        std::vector<Step> undo;
        std::vector<Step> redo;
        std::optional<Coalescing> coalescing;
    };

    explicit UndoStack(const StoreObservers& observers) : observers_(observers) {}

    // Records `current` (the workspace before a change) as the step `label`, unless a group is
    // running or `key` names the step recorded less than 2 seconds before `at`; clears the redo
    // stack with a new step. `beforeNewStep` runs first when a new step is recorded.
    void checkpoint(const Workspace& current, const std::string& label, const std::optional<std::string>& key, Date at,
        const std::function<void()>& beforeNewStep);
    // Takes the newest undo step, putting `current` on the redo stack under its label: the
    // workspace to make current, or none when there is no step.
    std::optional<Workspace> undo(const Workspace& current);
    // The same the other way round.
    std::optional<Workspace> redo(const Workspace& current);
    // The next change starts a new step whatever its key.
    void endCoalescing();
    // A group runs: changes record no step of their own (the group recorded its step first).
    void beginGroup();
    // The group is over; when it changed nothing, both stacks are put back as `before` (taken
    // before the group's step), also a full undo stack whose oldest step that step pushed out.
    void endGroup(State before, bool changedNothing);
    bool grouping() const { return grouping_; }

    State state() const { return State{undo_, redo_, coalescing_}; }
    void restore(State state);

    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    std::optional<std::string> undoLabel() const;
    std::optional<std::string> redoLabel() const;
    std::size_t undoCount() const { return undo_.size(); }
    std::size_t redoCount() const { return redo_.size(); }

private:
    // Takes the newest step of `from`, putting `current` on `to` under its label.
    std::optional<Workspace> move(std::vector<Step>& from, StoreProperty fromProperty, std::vector<Step>& to,
        StoreProperty toProperty, const Workspace& current);

    const StoreObservers& observers_;
    std::vector<Step> undo_;
    std::vector<Step> redo_;
    std::optional<Coalescing> coalescing_;
    bool grouping_ = false;
};

} // namespace dovremark
