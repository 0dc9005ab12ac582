#include "batch/create_image.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "arguments/parse_integer.hpp"
#include "batch/batch_job_slot.hpp"
#include "batch/run_image_batch.hpp"

namespace vostrel {

namespace {

// One write per line: stdio locks the stream for the call, so the lines of
// two STARTs at once never run into each other.
void print_line(std::string line) {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void create_image(CreateImageArgs args) {
    std::error_code error;
    if (!args.output_path.empty()) std::filesystem::create_directories(args.output_path, error);
    if (error)
        print_line("Error creating directories: " + error.message());
    else
        print_line("Directories created successfully!");

    const auto count = parse_i32(args.image_num);
    if (!count) {
        std::fprintf(stderr, "Failed to parse image_num: \"%s\"\n", args.image_num.c_str());
        return;
    }
    const auto height = parse_u32(args.image_height);
    if (!height) {
        std::fprintf(stderr, "Failed to parse image_height: \"%s\"\n", args.image_height.c_str());
        return;
    }
    const auto width = parse_u32(args.image_width);
    if (!width) {
        std::fprintf(stderr, "Failed to parse image_width: \"%s\"\n", args.image_width.c_str());
        return;
    }

    auto& slot = batch_job_slot();
    std::unique_lock lock(slot.mutex);
    if (slot.cancel_token) return;  // a batch is running; this START is refused
    auto token = std::make_shared<CancellationToken>();
    slot.cancel_token = token;

    const auto start = NaiveDateTime::parse(args.image_exif);
    if (!start) {
        slot.cancel_token.reset();
        lock.unlock();
        std::fprintf(stderr, "Failed to parse date time: \"%s\"\n", args.image_exif.c_str());
        return;
    }
    const std::int32_t step = parse_i32(args.image_exif_step).value_or(0);

    BatchJob job{
        .caller_window = std::move(args.caller_window),
        .cancel_token = std::move(token),
        .display_date = {},
        .exif_date = {},
        .image_format = std::move(args.image_format),
        .image_num = std::move(args.image_num),
        .image_string = std::move(args.image_string),
        .output_path = std::move(args.output_path),
        .image_count = *count,
        .current_time = NaiveDateTime::from_civil(1970, 1, 1, 0, 0, 0),
        .start_time = *start,
        .step_seconds = step,
        .width = *width,
        .height = *height,
    };
    // Nobody waits for the batch; STOP reaches it through the token.
    try {
        wixal::async::spawn_blocking(
            [job = std::move(job)]() mutable { run_image_batch(std::move(job)); })
            .release();
    } catch (...) {
        slot.cancel_token.reset();  // no job started, so no token may stay behind
        throw;
    }
}

void stop_image() { batch_job_slot().take_and_cancel(); }

}  // namespace vostrel
