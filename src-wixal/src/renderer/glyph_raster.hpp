#pragma once
// The font side of the renderer: a face over the embedded bytes, glyph boxes
// from the glyph headers, and the coverage of one glyph at a fractional origin.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wixal/result.hpp"

namespace vostrel::glyph {

struct Bounds {  // glyph header, font units
    std::int16_t x_min, y_min, x_max, y_max;
};

struct PixelBox {  // left/top inclusive, right/bottom exclusive
    std::int32_t left, top, right, bottom;
    std::uint32_t width() const { return right > left ? std::uint32_t(std::int64_t{right} - left) : 0u; }
    std::uint32_t height() const { return bottom > top ? std::uint32_t(std::int64_t{bottom} - top) : 0u; }
};

// How the rasteriser treats outlines flagged as having overlapping contours.
enum class OverlapMode {
    as_flagged,    // FreeType's oversampled path for every flagged outline
    clear_always,  // the direct path for every outline (for measurement only)
};

class Face {
public:
    // Opens `bytes` as face 0; the bytes must outlive the face.
    static wixal::Result<Face> open(std::span<const std::uint8_t> bytes);
    Face(Face&&) noexcept;
    Face& operator=(Face&&) = delete;
    ~Face();

    std::uint32_t glyph_index(char32_t c) const;
    std::int32_t advance(std::uint32_t glyph) const;  // font units
    // The header's outline bounds, or nothing for a glyph without an outline.
    std::optional<Bounds> bounds(std::uint32_t glyph) const;
    // Vertical metrics in font units: hhea, or OS/2 typo values when it asks for them.
    std::int32_t ascender() const { return ascender_; }
    std::int32_t descender() const { return descender_; }
    std::int32_t line_gap() const { return line_gap_; }

    // Coverage (0..255) of every cell of `box` for `glyph` with its origin at
    // (x, y) and one font unit measuring `f` pixels; row by row, box width a row.
    wixal::Result<void> rasterize(std::uint32_t glyph, float x, float y, float f,
                                  const PixelBox& box, OverlapMode mode,
                                  std::vector<std::uint8_t>& coverage);
    // The same, kept only for `window` (in cells of the box): the same values
    // for those cells, without storing the rest.
    struct Window {
        std::uint32_t col0, row0, cols, rows;
    };
    wixal::Result<void> rasterize(std::uint32_t glyph, float x, float y, float f,
                                  const PixelBox& box, const Window& window, OverlapMode mode,
                                  std::vector<std::uint8_t>& coverage);

    FT_Face ft_face() const { return face_; }

private:
    Face() = default;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    const std::uint8_t* glyf_ = nullptr;
    std::size_t glyf_size_ = 0;
    const std::uint8_t* loca_ = nullptr;
    std::size_t loca_size_ = 0;
    bool long_loca_ = false;
    std::int32_t ascender_ = 0, descender_ = 0, line_gap_ = 0;
    std::vector<std::int32_t> diffs_;
};

PixelBox pixel_box(const Bounds& b, float x, float y, float f);

}  // namespace vostrel::glyph
