/*
 * Keeps tasks in a map ordered by due time, then by sequence number, and runs them from advance().
 * The map owns the entries and tickets refer to them weakly, so cancelling marks an entry and
 * leaves it in place. The mutex is released while a task runs, which lets the task schedule or
 * cancel others.
 */
#include "Doubles/ManualMainQueue.h"

#include <atomic>
#include <cmath>

namespace dovremark {

namespace {
// Negative and NaN delays count as 0, so a new task is due now at the earliest.
std::int64_t nanoseconds(double seconds) {
    return seconds > 0 ? static_cast<std::int64_t>(std::llround(seconds * 1e9)) : 0;
}
} // namespace

struct ManualMainQueue::Entry {
    Task task;
    std::atomic<bool> cancelled{false};
};

class ManualMainQueue::Ticket final : public Cancellable {
public:
    explicit Ticket(std::weak_ptr<Entry> entry) : entry_(std::move(entry)) {}
    void cancel() override {
        if (auto e = entry_.lock()) e->cancelled = true;
    }

private:
    std::weak_ptr<Entry> entry_;
};

ManualMainQueue::ManualMainQueue(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
ManualMainQueue::~ManualMainQueue() = default;

std::shared_ptr<Cancellable> ManualMainQueue::schedule(double delaySeconds, Task task) {
    auto entry = std::make_shared<Entry>();
    entry->task = std::move(task);
    std::lock_guard lock(mutex_);
    const std::int64_t due = now_ + nanoseconds(delaySeconds);
    tasks_.emplace(std::make_pair(due, sequence_++), entry);
    return std::make_shared<Ticket>(entry);
}

void ManualMainQueue::advance(double seconds) {
    std::int64_t target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + nanoseconds(seconds);
    }
    // Each round looks up the first task afresh, since the last may have scheduled one due before
    // the target: advance(1) with a task at 0.3 s that schedules another 0.5 s later runs that one
    // at 0.8 s.
    for (;;) {
        std::shared_ptr<Entry> entry;
        std::int64_t step = 0;
        {
            std::lock_guard lock(mutex_);
            auto first = tasks_.begin();
            if (first == tasks_.end() || first->first.first > target) break;
            entry = first->second;
            const std::int64_t due = first->first.first;
            if (due > now_) {
                step = due - now_;
                now_ = due;
            }
            tasks_.erase(first);
        }
        if (clock_ && step > 0) clock_->advance(static_cast<double>(step) / 1e9);
        // Checked just before the call, so an earlier task can still cancel this one.
        if (!entry->cancelled) entry->task();
    }
    std::int64_t rest;
    {
        std::lock_guard lock(mutex_);
        rest = target - now_;
        now_ = target;
    }
    if (clock_ && rest > 0) clock_->advance(static_cast<double>(rest) / 1e9);
}

std::size_t ManualMainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [key, entry] : tasks_)
        if (!entry->cancelled) ++n;
    return n;
}

} // namespace dovremark
