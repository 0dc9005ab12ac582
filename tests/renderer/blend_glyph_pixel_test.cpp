/*
 * Tests blend_glyph_pixel, which mixes a glyph coverage into the RGB cell at (left + col, top +
 * row) of a raster. Coverage becomes a byte level l that serves both as the grey value and as
 * alpha a = l / 255, so each channel c becomes l * a + c * (1 - a). The tests pin this with fixed
 * results on blue, against the float formula for every level and channel value, for a blend over
 * an earlier result, and for positions off every edge, including sums that wrap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "renderer/render_test_image.hpp"

namespace {

using vostrel::RgbImage;

// Zero-filled, then every third byte from index 2 set to 255, so each pixel is (0, 0, 255).
RgbImage blue(std::uint32_t w, std::uint32_t h) {
    RgbImage img{w, h, vostrel::PixelBytes(std::size_t{w} * h * 3, 0)};
    for (std::size_t i = 2; i < img.pixels.size(); i += 3) img.pixels[i] = 255;
    return img;
}

// Rows are packed at 3 * width bytes, so pixel (x, y) starts at byte 3 * (y * width + x).
std::array<int, 3> pixel(const RgbImage& img, int x, int y) {
    const std::uint8_t* p = &img.pixels[3 * (std::size_t(y) * img.width + x)];
    return {p[0], p[1], p[2]};
}

TEST(BlendGlyphPixel, LevelIsBothGreyAndAlphaOnBlue) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // For 0.5: level 127, a = 127/255; red and green are 127a = 63.25 -> 63, blue is 63.25 + 255(1
    // - a) = 191.25 -> 191. NaN and negative values give level 0 and leave blue, while 1.5 and
    // infinity clamp to white.
    const std::pair<float, std::array<int, 3>> cases[] = {
        {0.0f, {0, 0, 255}},      {0.25f, {15, 15, 207}},   {0.5f, {63, 63, 191}},
        {0.75f, {143, 143, 207}}, {1.0f, {255, 255, 255}},  {1.5f, {255, 255, 255}},
        {nan, {0, 0, 255}},       {-0.5f, {0, 0, 255}},
        {std::numeric_limits<float>::infinity(), {255, 255, 255}},
    };
    for (const auto& [coverage, expected] : cases) {
        RgbImage img = blue(1, 1);
        vostrel::blend_glyph_pixel(img, 0, 0, 0, 0, coverage);
        EXPECT_EQ(pixel(img, 0, 0), expected) << coverage;
    }
}

// Every level over every channel value, against the blend's float formula:
// c becomes l * a + c * (1 - a), a = l / 255, each step a 32-bit float.
TEST(BlendGlyphPixel, EveryLevelOverEveryChannelValueFollowsTheFloatFormula) {
    // Truncates toward zero, sends NaN and non-positive values to 0 (the negated comparison
    // catches NaN) and clamps at 255.
    auto to_u8 = [](float v) -> int { return !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : int(v); };
    int wrong = 0;
    for (int level = 0; level < 256; ++level) {
        // A coverage in the middle of the level's range, so that its level is certain.
        const float coverage = (static_cast<float>(level) + 0.5f) / 255.0f;
        ASSERT_EQ(to_u8(coverage * 255.0f), level);
        const float l = static_cast<float>(level), a = l / 255.0f, keep = 1.0f - a, add = l * a;
        for (int c = 0; c < 256; ++c) {
            // Three different starting values in one pixel test all channels at once; the third
            // covers a pattern independent of the first two.
            RgbImage img{1, 1, {std::uint8_t(c), std::uint8_t(255 - c), std::uint8_t(c ^ 0x5A)}};
            vostrel::blend_glyph_pixel(img, 0, 0, 0, 0, coverage);
            const std::array<int, 3> expected{to_u8(add + float(c) * keep),
                                              to_u8(add + float(255 - c) * keep),
                                              to_u8(add + float(c ^ 0x5A) * keep)};
            // Every mismatch is counted, but only the first five are reported.
            if (pixel(img, 0, 0) != expected && ++wrong <= 5) {
                ADD_FAILURE() << "level " << level << ", channel values " << c << ", " << 255 - c
                              << ", " << (c ^ 0x5A);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(BlendGlyphPixel, BlendsOverEarlierResultAndTouchesOnlyItsCell) {
    RgbImage img = blue(3, 2);
    vostrel::blend_glyph_pixel(img, 1, 0, 0, 1, 0.5f);  // cell (1, 1)
    vostrel::blend_glyph_pixel(img, 1, 0, 0, 1, 0.5f);  // again, over (63, 63, 191)
    // l = 127, a = 127/255: 127a + 63(1-a) = 94.87, 127a + 191(1-a) = 159.13
    EXPECT_EQ(pixel(img, 1, 1), (std::array<int, 3>{94, 94, 159}));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            if (x != 1 || y != 1) {
                EXPECT_EQ(pixel(img, x, y), (std::array<int, 3>{0, 0, 255}));
            }
}

TEST(BlendGlyphPixel, CellsBeyondAnyEdgeAreSkipped) {
    struct Case {
        std::int32_t left, top;
        std::uint32_t col, row;
    };
    // Each case puts the cell outside the 2x2 raster; the last two do so only because left + col
    // or the column itself wraps to a negative X.
    const Case cases[] = {
        {-1, 0, 0, 0}, {0, -1, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 2},
        {-5, 0, 3, 0},  // still left of the raster
        {std::numeric_limits<std::int32_t>::max(), 0, 1, 0},  // sum wraps to a negative X
        {0, 0, 0xFFFFFFFFu, 0},                               // column wraps to X = -1
    };
    for (const auto& c : cases) {
        RgbImage img = blue(2, 2);
        const RgbImage before = img;
        vostrel::blend_glyph_pixel(img, c.left, c.top, c.col, c.row, 1.0f);
        EXPECT_EQ(img.pixels, before.pixels) << c.left << "," << c.top << " +" << c.col << "," << c.row;
    }
    // Negative left and top are fine when the sum lands inside: -1 + 2 = 1 on both axes.
    RgbImage img = blue(2, 2);
    vostrel::blend_glyph_pixel(img, -1, -1, 2, 2, 1.0f);  // (1, 1)
    EXPECT_EQ(pixel(img, 1, 1), (std::array<int, 3>{255, 255, 255}));
}

}  // namespace
