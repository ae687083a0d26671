#pragma once
// The main thread's queue of deferred work (the delayed save, the merge of histories read in
// the background, the watch timer), injected into the store.
//
// NeverMainQueue drops every task: for a host whose main thread never runs queued work (the MCP
// server), which calls the store's synchronous operations instead.
// schedule() may be called from any thread; tasks run only where the host runs the queue.
#include <functional>
#include <memory>
#include <utility>

#include "Platform/Time/Clock.h"

namespace dovremark {

// Cancels a scheduled task that has not started yet. Cancelling twice, or after the task ran,
// does nothing.
class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
};

class MainQueue {
public:
    using Task = std::function<void()>;
    virtual ~MainQueue() = default;
    // Runs the task on the main thread no sooner than `delaySeconds` from now.
    virtual std::shared_ptr<Cancellable> schedule(double delaySeconds, Task task) = 0;
    std::shared_ptr<Cancellable> async(Task task) { return schedule(0, std::move(task)); }
    // False for a queue that never runs its tasks: work whose only result is a queued task can
    // then be skipped.
    virtual bool runsTasks() const { return true; }
};

class NeverMainQueue final : public MainQueue {
public:
    std::shared_ptr<Cancellable> schedule(double delaySeconds, Task task) override;
    bool runsTasks() const override { return false; }
};

} // namespace dovremark
