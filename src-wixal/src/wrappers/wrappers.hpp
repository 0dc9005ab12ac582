#pragma once
// Wrappers of the five asynchronous commands: each is the work of one task
// that the dispatcher spawns on the shared run time.
#include "wixal/async.hpp"
#include "wixal/command.hpp"

namespace vostrel {

wixal::async::awaitable<void> invoke_create_image(wixal::CommandCall call);
wixal::async::awaitable<void> invoke_stop_image(wixal::ReplyChannel reply_channel);
wixal::async::awaitable<void> invoke_create_pre_image(wixal::CommandCall call);
wixal::async::awaitable<void> invoke_get_task_result(wixal::ReplyChannel reply_channel);
wixal::async::awaitable<void> invoke_stop_pre_image(wixal::ReplyChannel reply_channel);

}  // namespace vostrel
