/*
 * Makes a width x height RGB raster whose bytes are left unset. Each refusal comes back as an
 * error result rather than an exception.
 */
#include "image/rgb_image.hpp"

#include <new>
#include <string>

namespace vostrel {

wixal::Result<RgbImage> new_raster(std::uint32_t width, std::uint32_t height) {
    std::uint64_t bytes = 0;
    // 65,536 x 65,536 pixels gives 3 x 2^32 bytes, well under 2^63, so only the allocation below
    // can refuse that size.
    if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{height}, &bytes) ||
        __builtin_mul_overflow(bytes, std::uint64_t{3}, &bytes) ||
        bytes >= (std::uint64_t{1} << 63))
        return wixal::Error{"Image too large: " + std::to_string(width) + "x" +
                            std::to_string(height) + " pixels"};
    const wixal::Error no_memory{"Image too large: out of memory"};
    RgbImage image{width, height, {}};
    if (bytes > image.pixels.max_size()) return no_memory;  // where size_t is narrower
    try {
        image.pixels.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return no_memory;
    }
    return image;
}

}  // namespace vostrel
