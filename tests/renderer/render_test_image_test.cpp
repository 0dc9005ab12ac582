#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>

#include "renderer/embedded_font.hpp"
#include "renderer/glyph_raster.hpp"
#include "renderer/render_detail.hpp"
#include "renderer/render_test_image.hpp"

namespace {

using vostrel::RenderedImage;
using vostrel::RgbImage;
using vostrel::glyph::PixelBox;

RenderedImage render(std::uint32_t w, std::uint32_t h, std::string_view format,
                     std::string_view num = "10", std::string_view date = "2023/09/24 12:00:00",
                     std::int32_t index = 3) {
    auto r = vostrel::render_test_image(w, h, format, num, "", date, index);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? std::move(r).value() : RenderedImage{};
}

bool is_blue(const RgbImage& img, std::int64_t x, std::int64_t y) {
    const std::uint8_t* p = &img.pixels[3 * (std::size_t(y) * img.width + std::size_t(x))];
    return p[0] == 0 && p[1] == 0 && p[2] == 255;
}

bool all_blue(const RgbImage& img) {
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x)
            if (!is_blue(img, x, y)) {
                return false;
            }
    return true;
}

// Columns [x0, x1) and rows [y0, y1) of `big` equal `small` at the origin.
bool same_region(const RgbImage& big, const RgbImage& small) {
    for (std::uint32_t y = 0; y < small.height; ++y)
        if (!std::equal(small.pixels.begin() + 3 * std::size_t(y) * small.width,
                        small.pixels.begin() + 3 * std::size_t(y + 1) * small.width,
                        big.pixels.begin() + 3 * std::size_t(y) * big.width))
        {
            return false;
        }
    return true;
}

struct Layout {
    std::vector<PixelBox> boxes;
    std::vector<float> line_ends;  // pen position after each line
};

// The label's glyph boxes from the font's own numbers, placed on the given baselines.
Layout layout(const std::vector<std::u32string>& lines, float x0, const std::vector<float>& baselines,
              float s) {
    auto face = vostrel::glyph::Face::open(vostrel::embedded_font());
    EXPECT_TRUE(face.ok());
    const float f = s / 1448.0f;
    Layout out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        float pen = 0;
        for (char32_t c : lines[k]) {
            const auto g = face.value().glyph_index(c);
            if (auto b = face.value().bounds(g))
                out.boxes.push_back(vostrel::glyph::pixel_box(*b, x0 + pen, baselines[k], f));
            pen += float(face.value().advance(g)) * f;
        }
        out.line_ends.push_back(x0 + pen);
    }
    return out;
}

// The box is the smallest one around the glyph's ink, and nothing left of or
// above it is drawn (the glyph starts a line under an empty band).
void expect_tight(const RgbImage& img, const PixelBox& b, const char* what) {
    ASSERT_GT(b.right, b.left) << what;
    ASSERT_GT(b.bottom, b.top) << what;
    bool left = false, right = false, top = false, bottom = false;
    for (std::int32_t y = b.top; y < b.bottom; ++y) {
        left |= !is_blue(img, b.left, y);
        right |= !is_blue(img, b.right - 1, y);
        if (b.left > 0) {
            EXPECT_TRUE(is_blue(img, b.left - 1, y)) << what << " row " << y;
        }
    }
    for (std::int32_t x = b.left; x < b.right; ++x) {
        top |= !is_blue(img, x, b.top);
        bottom |= !is_blue(img, x, b.bottom - 1);
        if (b.top > 0) {
            EXPECT_TRUE(is_blue(img, x, b.top - 1)) << what << " column " << x;
        }
    }
    EXPECT_TRUE(left && right && top && bottom) << what;
}

TEST(RenderTestImage, WorkedExample) {
    const RenderedImage r = render(200, 200, "jpg");
    EXPECT_EQ(r.file_name, "img_03.jpg");
    ASSERT_EQ(r.image.width, 200u);
    ASSERT_EQ(r.image.height, 200u);
    ASSERT_EQ(r.image.pixels.size(), 200u * 200u * 3u);

    const Layout l = layout({U"No.03", U"", U"Format: jpg", U"Date: 2023/09/24 12:00:00"}, 2.0f,
                            {16, 36, 56, 76}, 20.0f);
    const PixelBox n = l.boxes.front();
    EXPECT_EQ(n.left, 3);
    EXPECT_EQ(n.top, 5);
    EXPECT_EQ(n.right, 12);
    EXPECT_EQ(n.bottom, 16);
    expect_tight(r.image, n, "N");
    bool white = false;
    for (int y = 5; y < 16; ++y)
        for (int x = 3; x < 12; ++x) {
            const std::uint8_t* p = &r.image.pixels[3 * (y * 200 + x)];
            white |= p[0] == 255 && p[1] == 255 && p[2] == 255;
        }
    EXPECT_TRUE(white);
    EXPECT_NEAR(l.line_ends[3], 184.1f, 0.1f);

    // Outside every glyph box the raster is exactly blue; every box has ink.
    std::vector<bool> inside(200 * 200, false);
    for (const PixelBox& b : l.boxes) {
        bool ink = false;
        for (std::int32_t y = std::max(b.top, 0); y < std::min(b.bottom, 200); ++y)
            for (std::int32_t x = std::max(b.left, 0); x < std::min(b.right, 200); ++x) {
                inside[y * 200 + x] = true;
                ink |= !is_blue(r.image, x, y);
            }
        EXPECT_TRUE(ink) << b.left << "," << b.top;
    }
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            if (!inside[y * 200 + x]) {
                ASSERT_TRUE(is_blue(r.image, x, y)) << x << "," << y;
            }
}

TEST(RenderTestImage, PlacementFollowsTheWidth) {
    struct Case {
        std::uint32_t width;
        float x0, y0, s;
    };
    for (const Case& c : {Case{100, 1, 8, 10}, Case{200, 2, 16, 20}, Case{1920, 15, 154, 192},
                          Case{1000, 8, 80, 100}}) {
        const RenderedImage r = render(c.width, c.width, "jpg");
        // Baselines y0 + k * s: the first glyph of lines 0, 2 and 3 sits where it should.
        const std::vector<float> baselines{c.y0, c.y0 + c.s, c.y0 + 2 * c.s, c.y0 + 3 * c.s};
        const Layout l = layout({U"N", U"", U"F", U"D"}, c.x0, baselines, c.s);
        ASSERT_EQ(l.boxes.size(), 3u);
        const std::string w = std::to_string(c.width);
        expect_tight(r.image, l.boxes[0], ("N at width " + w).c_str());
        expect_tight(r.image, l.boxes[1], ("F at width " + w).c_str());
        expect_tight(r.image, l.boxes[2], ("D at width " + w).c_str());
    }
}

TEST(RenderTestImage, SizesAtTheEdges) {
    // 205 draws exactly as 200; the extra columns stay blue.
    const RenderedImage r200 = render(200, 200, "jpg"), r205 = render(205, 200, "jpg");
    EXPECT_TRUE(same_region(r205.image, r200.image));
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 200; x < 205; ++x) ASSERT_TRUE(is_blue(r205.image, x, y));

    // Below 10: s = 0, nothing drawn.
    const RenderedImage r9 = render(9, 50, "jpg");
    EXPECT_EQ(r9.file_name, "img_03.jpg");
    EXPECT_EQ(r9.image.pixels.size(), 9u * 50u * 3u);
    EXPECT_TRUE(all_blue(r9.image));

    // 10 to 19: s = 1, the same tiny label.
    const RenderedImage r10 = render(10, 10, "jpg"), r19 = render(19, 10, "jpg");
    EXPECT_FALSE(all_blue(r10.image));
    EXPECT_TRUE(same_region(r19.image, r10.image));

    // Empty rasters are no failure.
    for (auto [w, h] : {std::pair{0u, 100u}, {100u, 0u}, {0u, 0u}}) {
        const RenderedImage r = render(w, h, "png");
        EXPECT_EQ(r.image.width, w);
        EXPECT_EQ(r.image.height, h);
        EXPECT_TRUE(r.image.pixels.empty());
        EXPECT_EQ(r.file_name, "img_03.png");
    }

    // A smaller raster keeps exactly what falls inside it, glyphs cut at its
    // edges included: 40 rows hold the number line, 10 rows cut through it,
    // and a long format line runs off the right edge.
    for (std::uint32_t h : {40u, 10u}) {
        const RenderedImage cut = render(200, h, "jpg");
        EXPECT_TRUE(same_region(r200.image, cut.image)) << h;
    }
    const std::string wide(40, 'W');
    const RenderedImage narrow = render(200, 200, wide), full = render(209, 200, wide);
    EXPECT_FALSE(all_blue(narrow.image));
    EXPECT_TRUE(same_region(full.image, narrow.image));
}

// Speed work on the renderer must keep every byte: these digests (64-bit
// FNV-1a over the raster) were taken from the renderer as first written.
TEST(RenderTestImage, RastersKeepTheirBytes) {
    struct Case {
        std::uint32_t width, height;
        const char* format;
        const char* num;
        std::int32_t index;
        const char* date;
        const char* file_name;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {200, 200, "jpg", "10", 3, "2023/09/24 12:00:00", "img_03.jpg", 0x1edf212b245a818f},
        {200, 200, "png", "10", 3, "", "img_03.png", 0xd93859897a21fee0},
        {37, 500, "jpg", "5", 1, "2023/09/24 09:30:00", "img_1.jpg", 0x81eeb7d85f4d9f12},
        {37, 500, "png", "5", 1, "", "img_1.png", 0xfb9e81704f838961},
        {640, 480, "jpg", "100", 42, "1999/12/31 23:59:59", "img_042.jpg", 0x9eb1561dc5f540fa},
        {640, 480, "png", "100", 42, "", "img_042.png", 0x18f0bc09eed5b9c6},
        {1920, 1080, "jpg", "1000", 999, "2024/02/29 00:00:00", "img_0999.jpg", 0x7c316b747e548c38},
        {1920, 1080, "png", "1000", 999, "", "img_0999.png", 0x41bffbdc31ce22da},
    };
    for (const Case& c : cases) {
        const RenderedImage r = render(c.width, c.height, c.format, c.num, c.date, c.index);
        std::uint64_t digest = 0xcbf29ce484222325;
        for (const std::uint8_t b : r.image.pixels) digest = (digest ^ b) * 0x100000001b3;
        EXPECT_EQ(r.file_name, c.file_name);
        EXPECT_EQ(r.image.pixels.size(), std::size_t{3} * c.width * c.height);
        EXPECT_EQ(digest, c.digest) << c.width << "x" << c.height << " " << c.format << ": 0x"
                                    << std::hex << digest;
    }
}

// The raster is refused before the font is opened: given bytes that are no
// font, the refusal is still the raster's, while a raster that fits goes on
// to the font and fails there.
TEST(RenderTestImage, RefusesRastersOf2To63BytesOrMore) {
    const std::uint8_t not_a_font[64] = {};
    auto with_bytes = [&](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> font) {
        return vostrel::detail::render_test_image_with(vostrel::glyph::OverlapMode::as_flagged,
                                                       font, w, h, "jpg", "1", "d", 1);
    };
    // 3 x w x h: beyond 64 bits; 1.5 x 2^63; just above 2^63 (by 2^31 - 1).
    for (auto [w, h] : {std::pair{0xFFFFFFFFu, 0xFFFFFFFFu}, {0x80000000u, 0x80000000u},
                        {0xFFFFFFFFu, 715827883u}}) {
        const std::string refusal =
            "Image too large: " + std::to_string(w) + "x" + std::to_string(h) + " pixels";
        const auto embedded = vostrel::render_test_image(w, h, "jpg", "1", "", "d", 1);
        ASSERT_FALSE(embedded.ok()) << w << "x" << h;
        EXPECT_EQ(embedded.error().message, refusal);
        const auto no_font = with_bytes(w, h, not_a_font);
        ASSERT_FALSE(no_font.ok()) << w << "x" << h;
        EXPECT_EQ(no_font.error().message, refusal);
    }
#if !defined(__SANITIZE_ADDRESS__)  // ASan ends the process on such a request
    // Just below 2^63 (by 3 x (2^32 - 1)): not refused by its size, so it goes
    // to the allocator, which cannot give that much.
    const auto below = vostrel::render_test_image(0xFFFFFFFFu, 715827882u, "jpg", "1", "", "d", 1);
    ASSERT_FALSE(below.ok());
    EXPECT_EQ(below.error().message, "Image too large: out of memory");
#endif
    const auto fits = with_bytes(10, 10, not_a_font);
    ASSERT_FALSE(fits.ok());
    EXPECT_EQ(fits.error().message, "Failed to load font");
    EXPECT_TRUE(with_bytes(10, 10, vostrel::embedded_font()).ok());
}

TEST(RenderTestImage, FileNames) {
    struct Case {
        const char* num;
        std::int32_t index;
        const char* format;
        const char* name;
    };
    const Case cases[] = {
        {"", 7, "png", "img_7.png"},         {"100", 7, "png", "img_007.png"},
        {"10", 123, "png", "img_123.png"},   {"10", 3, "jpg", "img_03.jpg"},
        {"10", 3, "JPG", "img_03.png"},      {"10", 3, "jpeg", "img_03.png"},
        {"10", 3, "jpg ", "img_03.png"},     {"ab", -5, "png", "img_-5.png"},
        {"abc", -5, "png", "img_-05.png"},   {"\xE6\x97\xA5\xE6\x9C\xAC", 1, "jpg", "img_000001.jpg"},
        {"1", 2147483647, "png", "img_2147483647.png"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(20, 20, c.format, c.num, "", c.index).file_name, c.name);
}

TEST(RenderTestImage, LabelLines) {
    const std::string date = "2023/09/24 12:00:00";
    auto pixels = [&](std::string_view format, std::string_view num, std::string_view d,
                      std::int32_t index = 3) { return render(200, 200, format, num, d, index).image.pixels; };
    auto rows_blue_from = [](const RgbImage& img, std::uint32_t y0) {
        for (std::uint32_t y = y0; y < img.height; ++y)
            for (std::uint32_t x = 0; x < img.width; ++x)
                if (!is_blue(img, x, y)) return false;
        return true;
    };
    // Only exactly "jpg" has a date line (its glyphs reach below row 60).
    EXPECT_FALSE(rows_blue_from(render(200, 200, "jpg").image, 61));
    for (const char* format : {"JPG", "jpeg", "png"}) {
        EXPECT_TRUE(rows_blue_from(render(200, 200, format).image, 61)) << format;
        EXPECT_EQ(pixels(format, "10", date), pixels(format, "10", "other date")) << format;
    }
    // The number is padded as in the file name: "" and "1" pad nothing.
    EXPECT_EQ(pixels("png", "", "", 7), pixels("png", "1", "", 7));
    EXPECT_NE(pixels("png", "", "", 7), pixels("png", "10", "", 7));
    // Line feeds inside the texts start new lines.
    EXPECT_EQ(pixels("jpg\nDate: 2023/09/24 12:00:00", "10", "ignored"), pixels("jpg", "10", date));
    EXPECT_FALSE(rows_blue_from(render(200, 200, "jpg", "10", "a\nb").image, 81));
    EXPECT_TRUE(rows_blue_from(render(200, 200, "jpg", "10", "a").image, 81));
    // A character the font lacks draws glyph 0; a different one draws the same.
    EXPECT_EQ(pixels("\xEE\x80\x80", "10", ""), pixels("\xEE\x80\x81", "10", ""));
    EXPECT_NE(pixels("\xEE\x80\x80", "10", ""), pixels("", "10", ""));
    EXPECT_NE(pixels("\xEE\x80\x80", "10", ""), pixels(" ", "10", ""));
}

TEST(RenderTestImage, ImageStringIsUnusedAndResultsRepeat) {
    const auto a = vostrel::render_test_image(333, 120, "jpg", "10", "", "2023/09/24 12:00:00", 3);
    const auto b = vostrel::render_test_image(333, 120, "jpg", "10", "anything at all",
                                              "2023/09/24 12:00:00", 3);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value().image.pixels, b.value().image.pixels);
    EXPECT_EQ(a.value().file_name, b.value().file_name);
}

}  // namespace
