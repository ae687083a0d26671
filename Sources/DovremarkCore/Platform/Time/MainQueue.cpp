/*
 * Discards the task unrun but returns a non-null ticket, so callers can cancel() without checking.
 */
#include "Platform/Time/MainQueue.h"

namespace dovremark {

namespace {
class NoTicket final : public Cancellable {
public:
    void cancel() override {}
};
} // namespace

std::shared_ptr<Cancellable> NeverMainQueue::schedule(double, Task) { return std::make_shared<NoTicket>(); }

} // namespace dovremark
