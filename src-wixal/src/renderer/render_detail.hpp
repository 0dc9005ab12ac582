#pragma once
// The renderer with its rasteriser choice and its font bytes exposed, for
// tests and benchmarks.
#include <cstdint>
#include <span>

#include "renderer/glyph_raster.hpp"
#include "renderer/render_test_image.hpp"

namespace vostrel::detail {

// Sets every byte triple of `p[0..n)` to pure blue.
void fill_blue(std::uint8_t* p, std::size_t n);

// render_test_image with `font` in place of the embedded font's bytes.
wixal::Result<RenderedImage> render_test_image_with(glyph::OverlapMode mode,
                                                    std::span<const std::uint8_t> font,
                                                    std::uint32_t width, std::uint32_t height,
                                                    std::string_view image_format,
                                                    std::string_view image_num,
                                                    std::string_view display_date,
                                                    std::int32_t image_index);

}  // namespace vostrel::detail
