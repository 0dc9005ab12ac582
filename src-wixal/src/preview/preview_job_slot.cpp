/*
 * Keeps at most one preview render in flight on a blocking worker. create_pre_image starts one
 * only when the slot is empty. get_task_result waits for the result and leaves the handle stored.
 * stop_pre_image takes the handle out, aborts and releases it. Each command locks the one
 * process-wide slot first, so once a job has finished, a new one can start only after
 * stop_pre_image empties the slot.
 */
#include "preview/preview_job_slot.hpp"

#include "preview/make_preview_image.hpp"

namespace vostrel {

namespace async = wixal::async;

PreviewJobSlot new_preview_job_slot() { return PreviewJobSlot(); }

PreviewJobSlot& preview_job_slot() {
    // Never destroyed: worker threads outlive the exit's static destructors.
    static PreviewJobSlot* const slot = new PreviewJobSlot(new_preview_job_slot());
    return *slot;
}

async::awaitable<std::string> create_pre_image(CreatePreImageArgs args) {
    auto slot = co_await preview_job_slot().lock();
    // Any stored handle counts as busy, whether its job is still running or already done.
    if (slot->has_value()) co_return preview_busy_text;
    *slot = async::spawn_blocking_optional(
        [args = std::move(args)]() mutable { return make_preview_image(std::move(args)); });
    co_return preview_started_text;
}

async::awaitable<std::optional<std::string>> get_task_result() {
    auto slot = co_await preview_job_slot().lock();
    if (!slot->has_value()) co_return std::nullopt;
    co_return co_await (*slot)->join();
}

async::awaitable<wixal::Result<void>> stop_pre_image() {
    auto slot = co_await preview_job_slot().lock();
    // std::exchange empties the slot whether or not a task was there, so a second stop finds
    // nothing and reports not running.
    auto task = std::exchange(*slot, std::nullopt);
    if (!task) co_return wixal::Error{preview_not_running_text};
    task->abort();
    task->release();
    co_return wixal::Result<void>{};
}

}  // namespace vostrel
