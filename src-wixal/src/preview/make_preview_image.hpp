#pragma once
// The preview job: image No. 1 of the form's batch as a PNG data URL.
#include <optional>
#include <string>

#include "arguments/command_args.hpp"
#include "image/rgb_image.hpp"
#include "wixal/result.hpp"

namespace vostrel {

// "data:image/png;base64," + Base64 of the raster as a PNG (encoder defaults).
wixal::Result<std::string> encode_png_data_url(const RgbImage& image);

// The data URL, or nothing after writing the failure to stderr.
std::optional<std::string> make_preview_image(CreatePreImageArgs args);

}  // namespace vostrel
