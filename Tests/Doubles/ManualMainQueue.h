#pragma once
// The main queue of the tests and benchmarks. It keeps its own time: advance(seconds) runs, in
// due order, every task whose delay has passed, on the calling thread. Tests drive it, and
// never sleep.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "Doubles/ManualClock.h"
#include "Platform/Time/MainQueue.h"

namespace dovremark {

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
