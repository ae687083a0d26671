// The undo and redo stacks: recording steps, coalescing edits, taking steps back and forth.
#include "Store/UndoStack.h"

#include <chrono>

namespace dovremark {

void UndoStack::checkpoint(const Workspace& current, const std::string& label, const std::optional<std::string>& key,
    Date at, const std::function<void()>& beforeNewStep) {
    if (grouping_) return;
    // The window is measured from the last edit with this key, not from the recorded step, so a
    // run can outlast it: edits at 0, 1.5 and 3 seconds share one step, and one at 5 seconds
    // starts another, because 2.0 is not less than 2.0.
    const bool joins = key && coalescing_ && coalescing_->key == *key &&
        std::chrono::duration<double>(at - coalescing_->at).count() < coalescingWindow;
    // An edit that joins leaves both stacks alone: the workspace from before the first edit of its
    // run is already stored.
    if (!joins) {
        if (beforeNewStep) beforeNewStep();
        observers_.modify(StoreProperty::undoStack, [&] {
            undo_.push_back(Step{current, label});
            if (undo_.size() > limit)
                undo_.erase(undo_.begin(), undo_.begin() + static_cast<std::ptrdiff_t>(undo_.size() - limit));
        });
        observers_.modify(StoreProperty::redoStack, [&] { redo_.clear(); });
    }
    // This runs for joined edits too, which moves the window on. An edit without a key clears the
    // pair, so the next edit cannot join it.
    observers_.assignAlways(StoreProperty::coalescing, coalescing_,
        key ? std::optional<Coalescing>(Coalescing{*key, at}) : std::nullopt);
}

std::optional<Workspace> UndoStack::undo(const Workspace& current) {
    return move(undo_, StoreProperty::undoStack, redo_, StoreProperty::redoStack, current);
}

std::optional<Workspace> UndoStack::redo(const Workspace& current) {
    return move(redo_, StoreProperty::redoStack, undo_, StoreProperty::undoStack, current);
}

std::optional<Workspace> UndoStack::move(std::vector<Step>& from, StoreProperty fromProperty, std::vector<Step>& to,
    StoreProperty toProperty, const Workspace& current) {
    if (from.empty()) return std::nullopt;
    // Copied out first, because pop_back destroys the element.
    Step step = from.back();
    observers_.modify(fromProperty, [&] { from.pop_back(); });
    // The label goes along, as it names the same change in both directions. The two sizes still
    // add up to the same number, so nothing is trimmed here.
    observers_.modify(toProperty, [&] { to.push_back(Step{current, step.label}); });
    return std::move(step.workspace);
}

void UndoStack::endCoalescing() {
    observers_.assignAlways(StoreProperty::coalescing, coalescing_, std::optional<Coalescing>());
}

void UndoStack::beginGroup() { observers_.assign(StoreProperty::grouping, grouping_, true); }

void UndoStack::endGroup(State before, bool changedNothing) {
    observers_.assign(StoreProperty::grouping, grouping_, false);
    endCoalescing();
    // The coalescing pair in `before` is not put back: whether or not the group changed something,
    // the next edit starts its own step.
    if (!changedNothing) return;
    observers_.assignAlways(StoreProperty::undoStack, undo_, std::move(before.undo));
    observers_.assignAlways(StoreProperty::redoStack, redo_, std::move(before.redo));
}

void UndoStack::restore(State state) {
    observers_.assignAlways(StoreProperty::undoStack, undo_, std::move(state.undo));
    observers_.assignAlways(StoreProperty::redoStack, redo_, std::move(state.redo));
    observers_.assignAlways(StoreProperty::coalescing, coalescing_, std::move(state.coalescing));
}

std::optional<std::string> UndoStack::undoLabel() const {
    if (undo_.empty()) return std::nullopt;
    return undo_.back().label;
}

std::optional<std::string> UndoStack::redoLabel() const {
    if (redo_.empty()) return std::nullopt;
    return redo_.back().label;
}

} // namespace dovremark
