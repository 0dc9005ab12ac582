#pragma once
// The batch job: makes images 1..image_count, one at a time, until done or
// its token is cancelled.
#include <cstdint>
#include <memory>
#include <string>

#include "image/date_time.hpp"
#include "image/rgb_image.hpp"
#include "wixal/async.hpp"
#include "wixal/result.hpp"
#include "wixal/window.hpp"

namespace vostrel {

struct BatchJob {
    wixal::Window caller_window;
    std::shared_ptr<wixal::async::CancellationToken> cancel_token;
    std::string display_date;
    std::string exif_date;
    std::string image_format;
    std::string image_num;
    std::string image_string;
    std::string output_path;
    std::int32_t image_count = 0;
    NaiveDateTime current_time = NaiveDateTime::from_civil(1970, 1, 1, 0, 0, 0);
    NaiveDateTime start_time = NaiveDateTime::from_civil(1970, 1, 1, 0, 0, 0);
    std::int32_t step_seconds = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The date of image `index` (1-based): start + (index - 1) * step, exact.
wixal::Result<NaiveDateTime> image_date_time(const NaiveDateTime& start, std::int32_t step_seconds,
                                             std::int32_t index);

// Encodes, stamps (JPEG) and writes one image in a single atomic write.
// `file_name` chooses the format by its extension.
wixal::Result<void> save_image(const RgbImage& image, const std::string& path,
                               const std::string& file_name, bool stamp_exif,
                               const std::string& exif_date);

void run_image_batch(BatchJob job);

}  // namespace vostrel
