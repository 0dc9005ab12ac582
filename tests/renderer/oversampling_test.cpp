// The renderer reproduces FreeType's own rendering of flagged ("overlapping")
// outlines, byte for byte, without its per-sub-pixel accumulation.
#include <gtest/gtest.h>

#include <cmath>

#include "renderer/embedded_font.hpp"
#include "renderer/glyph_raster.hpp"
#include FT_OUTLINE_H

namespace {

using vostrel::glyph::Face;
using vostrel::glyph::OverlapMode;
using vostrel::glyph::PixelBox;

// FreeType's reference: FT_Render_Glyph on the slot, outline placed the same way.
std::vector<std::uint8_t> reference(FT_Face ft, std::uint32_t g, float x, float y, float f,
                                    const PixelBox& box) {
    // NO_SCALE keeps the outline in font units so the loop below can place it exactly as the
    // renderer does; NO_BITMAP forces an outline even if embedded bitmaps exist.
    EXPECT_EQ(FT_Load_Glyph(ft, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP), 0);
    FT_Outline& o = ft->glyph->outline;
    // The box's left edge becomes X 0 and its bottom edge becomes Y 0, and points are scaled by f
    // and rounded to 26.6; e.g. x = 3.25 with box.left = 3 puts a zero point at 0.25 * 64 = 16.
    const double ox = double(x) - box.left, oy = double(box.bottom) - double(y);
    for (int i = 0; i < o.n_points; ++i) {
        o.points[i].x = std::lround((ox + o.points[i].x * double(f)) * 64.0);
        o.points[i].y = std::lround((oy + o.points[i].y * double(f)) * 64.0);
    }
    EXPECT_EQ(FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL), 0);
    const FT_Bitmap& bm = ft->glyph->bitmap;
    const int w = int(box.width()), h = int(box.height());
    std::vector<std::uint8_t> out(std::size_t(w) * h, 0);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // FreeType's bitmap_top counts rows up from the box bottom, so box row r maps to
            // bitmap row r - (h - bitmap_top); cells the bitmap does not cover stay 0.
            const int j = r - (h - ft->glyph->bitmap_top), i = c - ft->glyph->bitmap_left;
            if (j >= 0 && j < int(bm.rows) && i >= 0 && i < int(bm.width))
                out[std::size_t(r) * w + c] = bm.buffer[j * bm.pitch + i];
        }
    return out;
}

TEST(Oversampling, MatchesFreeTypeForEveryLabelGlyphSizeAndOffset) {
    auto opened = Face::open(vostrel::embedded_font());
    ASSERT_TRUE(opened.ok());
    Face& face = opened.value();
    const FT_Face ft = face.ft_face();

    // Glyph 0 plus the glyph of each label character; repeated characters only repeat work.
    std::vector<std::uint32_t> glyphs{0};
    for (char32_t c : std::u32string(U"No.0123456789Format:jpgnDe/+-PGJ"))
        glyphs.push_back(face.glyph_index(c));
    std::size_t flagged = 0, cells = 0, differing_when_cleared = 0;
    std::vector<std::uint8_t> mine, cleared;
    for (std::uint32_t g : glyphs) {
        const auto bounds = face.bounds(g);
        ASSERT_TRUE(bounds) << g;
        ASSERT_EQ(FT_Load_Glyph(ft, g, FT_LOAD_NO_SCALE), 0);
        // Counts glyphs whose outline carries FT_OUTLINE_OVERLAP, the case the fast path has to
        // reproduce.
        flagged += (ft->glyph->outline.flags & FT_OUTLINE_OVERLAP) != 0;
        for (float s : {1.0f, 10.0f, 20.0f, 33.0f, 192.0f, 500.0f})
            for (float dx : {0.0f, 0.25f, 0.6016f, 0.93f}) {
                // f converts font units to pixels for size s; dx moves the pen by fractional
                // pixels, and dx / 3 shifts the baseline by a different fraction.
                const float f = s / 1448.0f, x = 3.0f + dx, y = 700.0f + dx / 3;
                const PixelBox box = vostrel::glyph::pixel_box(*bounds, x, y, f);
                // as_flagged has to match the reference byte for byte at every size and offset.
                ASSERT_TRUE(face.rasterize(g, x, y, f, box, OverlapMode::as_flagged, mine).ok());
                const auto expected = reference(ft, g, x, y, f, box);
                ASSERT_EQ(mine, expected) << "glyph " << g << " s " << s << " dx " << dx;
                // clear_always is only compared to count the bytes it changes; it is never
                // required to match.
                ASSERT_TRUE(face.rasterize(g, x, y, f, box, OverlapMode::clear_always, cleared).ok());
                for (std::size_t i = 0; i < cleared.size(); ++i)
                    differing_when_cleared += cleared[i] != expected[i];
                cells += expected.size();
            }
    }
    EXPECT_GT(flagged, glyphs.size() / 2);  // the fast path is really exercised
    // Clearing the flag is not a free speed-up: it changes the pixels.
    EXPECT_GT(differing_when_cleared, 0u);
    RecordProperty("cells", std::to_string(cells));
    RecordProperty("cells_changed_by_clearing", std::to_string(differing_when_cleared));
}

}  // namespace
