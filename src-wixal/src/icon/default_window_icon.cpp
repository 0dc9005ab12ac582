/*
 * Builds the default window icon from a compiled-in 16x16 RGBA pixel table, whose size of 1,024
 * bytes is checked at compile time.
 */
#include "icon/default_window_icon.hpp"

#include <cstdint>
#include <iterator>

namespace vostrel {
namespace {

constexpr std::uint32_t kSide = 16;

constexpr std::uint8_t kPixels[] = {
#include "default_window_icon_pixels.inc"
};
static_assert(std::size(kPixels) == kSide * kSide * 4, "icon data is not 16x16 RGBA");

}  // namespace

wixal::Icon default_window_icon() {
    return wixal::Icon{{std::begin(kPixels), std::end(kPixels)}, kSide, kSide};
}

}  // namespace vostrel
