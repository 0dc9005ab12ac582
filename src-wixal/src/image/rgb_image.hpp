#pragma once
#include <cstdint>
#include <vector>

namespace vostrel {

// 8-bit RGB raster, rows top to bottom, 3 bytes a pixel (R, G, B).
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

}  // namespace vostrel
