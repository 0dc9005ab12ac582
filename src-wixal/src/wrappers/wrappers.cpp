/*
 * Bridges five commands to the batch and preview jobs: each coroutine decodes its text arguments,
 * calls the job function, and settles its reply channel once, by resolving or rejecting. Decoding
 * stops at the first bad key and rejects with that key's message, before any job is started. An
 * exception while starting or awaiting a job rejects with job_start_failed_text followed by the
 * exception's text.
 */
#include "wrappers/wrappers.hpp"

#include <exception>
#include <optional>
#include <string>

#include "arguments/command_args.hpp"
#include "batch/create_image.hpp"
#include "preview/preview_job_slot.hpp"

namespace vostrel {

namespace {

// Decodes `keys` in order into `fields`; stops at the first failure and
// returns its text, leaving the later keys unread.
template <std::size_t N>
std::optional<std::string> decode_all(std::string_view command, const wixal::json& arguments,
                                      const char* const (&keys)[N],
                                      std::string* const (&fields)[N]) {
    // keys[k] fills fields[k]; the shared N makes the two arrays the same length at compile time.
    for (std::size_t k = 0; k < N; ++k) {
        auto text = wixal::decode_text_argument<std::string>(command, keys[k], arguments);
        // Fields before k are already filled when this returns.
        if (!text) return text.error().message;
        *fields[k] = std::move(text).value();
    }
    return std::nullopt;
}

// A job that cannot be started (no thread for it) fails its call.
std::string start_failure(const std::exception& e) {
    return std::string(job_start_failed_text) + e.what();
}

}  // namespace

wixal::async::awaitable<void> invoke_create_image(wixal::CommandCall call) {
    // Only the caller window is set here; every string field comes from the arguments.
    CreateImageArgs args{call.caller_window, {}, {}, {}, {}, {}, {}, {}, {}};
    // Order decides which bad key is reported first, and must match the field array entry by
    // entry.
    static constexpr const char* keys[] = {"imageNum",    "imageFormat", "imageHeight",
                                           "imageWidth",  "imageString", "imageExif",
                                           "imageExifStep", "outputPath"};
    std::string* const fields[] = {&args.image_num,    &args.image_format, &args.image_height,
                                   &args.image_width,  &args.image_string, &args.image_exif,
                                   &args.image_exif_step, &args.output_path};
    if (auto failure = decode_all("create_image", call.arguments, keys, fields)) {
        std::move(call.reply_channel).reject(std::move(*failure));
        co_return;
    }
    try {
        // Not awaited: the reply resolves with null as soon as create_image returns.
        create_image(std::move(args));
    } catch (const std::exception& e) {
        std::move(call.reply_channel).reject(start_failure(e));
        co_return;
    }
    std::move(call.reply_channel).resolve(nullptr);
}

wixal::async::awaitable<void> invoke_stop_image(wixal::ReplyChannel reply_channel) {
    // Resolves with null without waiting for anything.
    stop_image();
    std::move(reply_channel).resolve(nullptr);
    co_return;
}

wixal::async::awaitable<void> invoke_create_pre_image(wixal::CommandCall call) {
    // Unlike create_image there is no caller window and no output path.
    CreatePreImageArgs args;
    static constexpr const char* keys[] = {"imageNum",   "imageFormat", "imageHeight",
                                           "imageWidth", "imageString", "imageExif",
                                           "imageExifStep"};
    std::string* const fields[] = {&args.image_num,   &args.image_format, &args.image_height,
                                   &args.image_width, &args.image_string, &args.image_exif,
                                   &args.image_exif_step};
    if (auto failure = decode_all("create_pre_image", call.arguments, keys, fields)) {
        std::move(call.reply_channel).reject(std::move(*failure));
        co_return;
    }
    std::string text;
    try {
        // Any std::exception from the call or from awaiting it rejects with the start-failure
        // text.
        text = co_await create_pre_image(std::move(args));
    } catch (const std::exception& e) {
        std::move(call.reply_channel).reject(start_failure(e));
        co_return;
    }
    std::move(call.reply_channel).resolve(std::move(text));
}

wixal::async::awaitable<void> invoke_get_task_result(wixal::ReplyChannel reply_channel) {
    auto text = co_await get_task_result();
    // An empty result resolves with null rather than rejecting.
    if (text)
        std::move(reply_channel).resolve(std::move(*text));
    else
        std::move(reply_channel).resolve(nullptr);
}

wixal::async::awaitable<void> invoke_stop_pre_image(wixal::ReplyChannel reply_channel) {
    auto stopped = co_await stop_pre_image();
    // A failed stop rejects with its message; success resolves with null.
    if (stopped)
        std::move(reply_channel).resolve(nullptr);
    else
        std::move(reply_channel).reject(stopped.error().message);
}

}  // namespace vostrel
