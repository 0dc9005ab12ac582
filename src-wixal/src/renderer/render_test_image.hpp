#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "image/rgb_image.hpp"
#include "wixal/result.hpp"

namespace vostrel {

struct RenderedImage {
    RgbImage image;
    std::string file_name;
};

// Draws one numbered test image: blue, with a white label in the embedded font.
wixal::Result<RenderedImage> render_test_image(std::uint32_t width, std::uint32_t height,
                                               std::string_view image_format,
                                               std::string_view image_num,
                                               std::string_view image_string,
                                               std::string_view display_date,
                                               std::int32_t image_index);

// Blends one coverage cell of a glyph box into the raster.
void blend_glyph_pixel(RgbImage& image, std::int32_t box_left, std::int32_t box_top,
                       std::uint32_t column, std::uint32_t row, float coverage);

}  // namespace vostrel
