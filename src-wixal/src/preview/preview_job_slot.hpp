#pragma once
// At most one preview job's handle, under a first-come-first-served lock.
// get_task_result holds the lock for its whole wait, so the other preview
// commands queue behind it.
#include <optional>
#include <string>

#include "arguments/command_args.hpp"
#include "wixal/async.hpp"
#include "wixal/result.hpp"

namespace vostrel {

using PreviewJobSlot = wixal::async::Mutex<std::optional<wixal::async::TaskHandle<std::string>>>;

inline constexpr const char* preview_started_text = "Heavy task started!";
inline constexpr const char* preview_busy_text = "プレビューを作成途中なので実行できません。";
inline constexpr const char* preview_not_running_text = "Not running.";

PreviewJobSlot new_preview_job_slot();
PreviewJobSlot& preview_job_slot();

wixal::async::awaitable<std::string> create_pre_image(CreatePreImageArgs args);
wixal::async::awaitable<std::optional<std::string>> get_task_result();
wixal::async::awaitable<wixal::Result<void>> stop_pre_image();

}  // namespace vostrel
