#pragma once
// The one piece of state the batch commands share with the running batch: a
// token in the slot means a batch was started and neither stopped nor ended.
#include <memory>
#include <mutex>
#include <optional>

#include "wixal/async.hpp"

namespace vostrel {

using wixal::async::CancellationToken;

struct BatchJobSlot {
    std::mutex mutex;
    std::optional<std::shared_ptr<CancellationToken>> cancel_token;

    // Each of these takes the mutex itself.
    // STOP: empties the slot and cancels the token that was there, if any.
    void take_and_cancel();
    // Normal end of a job: empties the slot only if it holds `own` (identity).
    void empty_if_holds(const std::shared_ptr<CancellationToken>& own);
};

BatchJobSlot new_batch_job_slot();
// The process-wide slot, made on first use.
BatchJobSlot& batch_job_slot();

}  // namespace vostrel
