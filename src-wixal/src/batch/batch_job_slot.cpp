#include "batch/batch_job_slot.hpp"

namespace vostrel {

void BatchJobSlot::take_and_cancel() {
    std::lock_guard lock(mutex);
    if (auto token = std::exchange(cancel_token, std::nullopt)) (*token)->cancel();
}

void BatchJobSlot::empty_if_holds(const std::shared_ptr<CancellationToken>& own) {
    std::lock_guard lock(mutex);
    if (cancel_token && cancel_token->get() == own.get()) cancel_token.reset();
}

BatchJobSlot new_batch_job_slot() { return {}; }

BatchJobSlot& batch_job_slot() {
    // Never destroyed: a batch still running while the process exits may use it.
    static BatchJobSlot* const slot = new BatchJobSlot(new_batch_job_slot());
    return *slot;
}

}  // namespace vostrel
