#pragma once
// The main thread's queue of deferred work (the delayed save, the merge of histories read in
// the background, the watch timer), injected into the store.
//
// - ManualMainQueue keeps its own time: advance(seconds) runs, in due order, every task whose
//   delay has passed, on the calling thread. Tests drive it, and never sleep.
// - NeverMainQueue drops every task: for a host whose main thread never runs queued work (the
//   MCP server), which calls the store's synchronous operations instead.
// schedule() may be called from any thread; tasks run only where the host runs the queue.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "Platform/Clock.h"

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

class ManualMainQueue final : public MainQueue {
public:
    // With a clock, advance() moves it on by the same amount, task by task, so that each task
    // sees the date at which it was due.
    explicit ManualMainQueue(std::shared_ptr<ManualClock> clock = nullptr);
    ~ManualMainQueue() override;

    std::shared_ptr<Cancellable> schedule(double delaySeconds, Task task) override;

    // Moves the queue's time on and runs every task due by then, earliest first (tasks due at
    // one time in the order scheduled), including tasks that those tasks schedule.
    void advance(double seconds);
    // Runs the tasks due now.
    void runPending() { advance(0); }
    std::size_t pendingCount() const;

private:
    struct Entry;
    class Ticket;
    std::shared_ptr<ManualClock> clock_;
    mutable std::mutex mutex_;
    // Queue time in whole nanoseconds, so that steps of 0.1 s add up exactly.
    std::int64_t now_ = 0;
    std::uint64_t sequence_ = 0;
    std::map<std::pair<std::int64_t, std::uint64_t>, std::shared_ptr<Entry>> tasks_;
};

} // namespace dovremark
