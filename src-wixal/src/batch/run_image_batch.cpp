/*
 * Runs one batch on a blocking worker: for each index it derives the image's date from the start
 * and step, renders the test image, encodes it as a stamped JPEG or a fast PNG, writes it
 * atomically and emits a counter event to the caller's window. The job's token is checked before
 * each image, and any failure is reported on stderr and ends the batch. Only a batch that reaches
 * its end clears the shared slot.
 */
#include "batch/run_image_batch.hpp"

#include <cstdio>
#include <string_view>

#include "batch/batch_job_slot.hpp"
#include "image/image_io.hpp"
#include "renderer/render_test_image.hpp"

namespace vostrel {

namespace {

// Printed with %.*s because a string_view need not end in a NUL.
void report(std::string_view message, std::string_view detail) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(detail.size()), detail.data());
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

wixal::Result<Bytes> encode_jpeg_with_exif(const RgbImage& image, bool stamp_exif,
                                           const std::string& exif_date) {
    auto jpeg = encode_jpeg(image);
    // A failed encoding, or a JPEG that needs no stamp, is returned as it is.
    if (!jpeg || !stamp_exif) return jpeg;
    // A file without its dates is still a good image: keep it, say why once.
    auto app1 = build_exif_app1(exif_date);
    if (!app1) {
        report("Failed to write EXIF", app1.error().message);
        return jpeg;
    }
    auto stamped = insert_after_soi(jpeg.value(), app1.value());
    if (!stamped) {
        report("Failed to write EXIF", stamped.error().message);
        return jpeg;
    }
    return stamped;
}

}  // namespace

wixal::Result<NaiveDateTime> image_date_time(const NaiveDateTime& start, std::int32_t step_seconds,
                                             std::int32_t index) {
    // The multiplication is done in 64 bits, where INT32_MAX times INT32_MAX still fits. Index 3
    // with step 60 gives an offset of 120 seconds, index 1 gives the start itself, and a negative
    // step counts backwards.
    const std::int64_t offset =
        (static_cast<std::int64_t>(index) - 1) * static_cast<std::int64_t>(step_seconds);
    return start.add_seconds(offset);
}

wixal::Result<void> save_image(const RgbImage& image, const std::string& path,
                               const std::string& file_name, bool stamp_exif,
                               const std::string& exif_date) {
    // The extension alone picks the encoder: "a.jpg" goes to JPEG (stamped when asked), and any
    // other name goes to fast PNG.
    auto bytes = ends_with(file_name, ".jpg") ? encode_jpeg_with_exif(image, stamp_exif, exif_date)
                                              : encode_png(image, PngSettings::fast);
    if (!bytes) return bytes.error();
    return write_file_atomically(path, bytes.value());
}

void run_image_batch(BatchJob job) {
    const bool stamp_exif = job.image_format == "jpg";
    // Counting in 64 bits keeps the last step at INT32_MAX from overflowing.
    for (std::int64_t i = 1; i <= job.image_count; ++i) {
        // Checked only between images, so after STOP the image in progress is still written and
        // emitted, and no later one is started.
        if (job.cancel_token->is_cancelled()) return;
        const auto index = static_cast<std::int32_t>(i);

        auto when = image_date_time(job.start_time, job.step_seconds, index);
        if (!when) {
            report("Failed to compute the image date", when.error().message);
            return;
        }
        job.current_time = when.value();
        job.display_date = job.current_time.format("%Y/%m/%d %H:%M:%S");
        job.exif_date = job.current_time.format("%Y:%m:%d %H:%M:%S");

        {
            auto rendered = render_test_image(job.width, job.height, job.image_format,
                                              job.image_num, job.image_string, job.display_date,
                                              index);
            if (!rendered) {
                std::fprintf(stderr, "%s\n", rendered.error().message.c_str());
                return;
            }
            const std::string path = job.output_path + "/" + rendered.value().file_name;
            auto saved = save_image(rendered.value().image, path, rendered.value().file_name,
                                    stamp_exif, job.exif_date);
            if (!saved) {
                report("Failed to save image", saved.error().message);
                return;
            }
        }  // the raster goes before the event, so one is alive at a time

        // Sent only after the file is written, so the number counts images already saved.
        auto emitted = job.caller_window.emit("counter_update", std::to_string(i));
        if (!emitted) {
            report("Failed to emit event", emitted.error().message);
            return;
        }
    }
    // If STOP emptied the slot and a new START then put its own token there, the identity test
    // leaves that newer batch's token in place.
    batch_job_slot().empty_if_holds(job.cancel_token);
}

}  // namespace vostrel
