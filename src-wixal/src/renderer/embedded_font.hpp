#pragma once
#include <cstdint>
#include <span>

extern "C" {
extern const std::uint8_t vostrel_font_bytes[];
extern const std::uint64_t vostrel_font_size;
}

namespace vostrel {

// The complete TrueType file of the label font.
inline std::span<const std::uint8_t> embedded_font() {
    return {vostrel_font_bytes, static_cast<std::size_t>(vostrel_font_size)};
}

}  // namespace vostrel
