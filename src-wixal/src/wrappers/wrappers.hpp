#pragma once
// Wrappers of the five asynchronous commands: each is the work of one task
// that the dispatcher spawns on the shared run time.
#include "wixal/async.hpp"
#include "wixal/command.hpp"

namespace vostrel {

// How create_image and create_pre_image reject when their job cannot be
// started; the reason follows.
inline constexpr const char* job_start_failed_text = "Failed to start the job: ";

wixal::async::awaitable<void> invoke_create_image(wixal::CommandCall call);
wixal::async::awaitable<void> invoke_stop_image(wixal::ReplyChannel reply_channel);
wixal::async::awaitable<void> invoke_create_pre_image(wixal::CommandCall call);
wixal::async::awaitable<void> invoke_get_task_result(wixal::ReplyChannel reply_channel);
wixal::async::awaitable<void> invoke_stop_pre_image(wixal::ReplyChannel reply_channel);

}  // namespace vostrel
