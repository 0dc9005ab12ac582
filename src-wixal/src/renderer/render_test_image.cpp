/*
 * Renders one numbered test image: fills an RGB raster with blue, opens a font face from bytes,
 * builds the file name and a multi-line label, then rasterises each glyph's coverage clipped to
 * the raster and blends it in through a precomputed table. The shared blend table turns a coverage
 * level into a new channel value, so full coverage gives white. render does all the work;
 * render_test_image_with turns allocation failure into an error; render_test_image supplies the
 * as_flagged mode and the embedded font. blend_glyph_pixel exposes the same per-cell blend for
 * float coverage.
 */
#include "renderer/render_test_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "renderer/embedded_font.hpp"
#include "renderer/glyph_raster.hpp"
#include "renderer/render_detail.hpp"

namespace vostrel {
namespace {

// Clamps to 0..255 and truncates fractions, so 254.9 gives 254 and negatives give 0; constexpr so
// the blend table can use it at compile time.
constexpr std::uint8_t sat_u8(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

// Half cases go outward (2.5 gives 3, -2.5 gives -3); 2147483648.0f is exactly 2^31, so both
// bounds are checked before the cast can overflow.
std::int32_t round_to_i32(float v) {
    const float r = std::round(v);  // halves away from zero
    if (std::isnan(r)) return 0;
    if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

// Zero-pads to `width` characters, with the sign counted and the zeros placed after it: 7 at width
// 3 gives "007", -7 gives "-07"; longer numbers are left as they are.
std::string padded_number(std::int32_t index, std::size_t width) {
    std::string digits = std::to_string(index);
    if (digits.size() < width) digits.insert(digits.front() == '-' ? 1 : 0, width - digits.size(), '0');
    return digits;
}

// UTF-8 to scalar values; a malformed byte reads as U+FFFD.
std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // n is the count of continuation bytes the lead byte announces; a stray continuation byte
        // or a lead of 0xF8 and up gives -1.
        int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        char32_t c = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
        // The whole sequence must fit in the input, otherwise it is malformed.
        bool ok = n >= 0 && i + static_cast<std::size_t>(n < 0 ? 0 : n) < s.size();
        for (int k = 1; ok && k <= n; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (cb & 0x3F);
        }
        if (ok) {
            static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
            // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and
            // surrogates.
            if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ok = false;
        }
        // Only the lead byte is consumed, so the bytes after it are read again on their own: a
        // trailing E2 82 yields two U+FFFD.
        if (!ok) {
            out.push_back(U'\uFFFD');
            ++i;
        } else {
            out.push_back(c);
            i += static_cast<std::size_t>(n) + 1;
        }
    }
    return out;
}

}  // namespace

namespace {

// Step 5 of the blend for every level l and channel value c: c becomes
// l * a + c * (1 - a) with a = l / 255, in 32-bit floats, worked out once.
struct BlendTable {
    // 64 KiB, one 256-byte row per level, indexed by the old channel value.
    std::uint8_t result[256][256];  // [level][channel value]
};

// Level 0 keeps every value, level 255 gives 255 for all; level 128 maps 0 to 64 (add = 16384/255
// = 64.25) and 255 to 191 (64.25 + 127).
constexpr BlendTable make_blend_table() {
    BlendTable t{};
    for (int level = 0; level < 256; ++level) {
        const float l = static_cast<float>(level);
        const float a = l / 255.0f;
        const float keep = 1.0f - a;
        const float add = l * a;
        for (int c = 0; c < 256; ++c) t.result[level][c] = sat_u8(add + static_cast<float>(c) * keep);
    }
    return t;
}

// Built entirely at compile time, so no run-time initialisation happens before first use.
constinit const BlendTable kBlend = make_blend_table();

// The raster as the blend sees it. Held by value, so that the pixel stores,
// which may alias anything, do not make the compiler read it again each cell.
struct Raster {
    // Three bytes per pixel, rows of `width` pixels, top row first.
    std::uint8_t* pixels;
    std::uint32_t width, height;
    explicit Raster(RgbImage& image)
        : pixels(image.pixels.data()), width(image.width), height(image.height) {}
};

// One cell of a glyph box at its level (coverage x 255): cells beyond any edge
// of the raster are skipped, and level 0 leaves its pixel as it is.
inline void blend_cell(Raster raster, std::int32_t box_left, std::int32_t box_top,
                       std::uint32_t column, std::uint32_t row, std::uint8_t level) {
    // Wrapping 32-bit sums, as signed integers.
    const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(box_left) + column);
    const auto y = static_cast<std::int32_t>(static_cast<std::uint32_t>(box_top) + row);
    // A negative sum falls out here: box_left -3 with column 1 gives x = -2, which is skipped.
    if (level == 0 || x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= raster.width ||
        static_cast<std::uint32_t>(y) >= raster.height)
        return;
    // The offset is widened to size_t before multiplying, so y * width cannot wrap at 32 bits.
    std::uint8_t* p = raster.pixels + 3 * (std::size_t(static_cast<std::uint32_t>(y)) * raster.width +
                                           static_cast<std::uint32_t>(x));
    // All three channels go through the same row, so a grey pixel stays grey.
    const std::uint8_t* blend = kBlend.result[level];
    p[0] = blend[p[0]];
    p[1] = blend[p[1]];
    p[2] = blend[p[2]];
}

}  // namespace

// Coverage 0.5 gives level 127 (127.5 truncated); values over 1 clamp to 255, and zero, negative
// or NaN leave the pixel unchanged.
void blend_glyph_pixel(RgbImage& image, std::int32_t box_left, std::int32_t box_top,
                       std::uint32_t column, std::uint32_t row, float coverage) {
    blend_cell(Raster(image), box_left, box_top, column, row, sat_u8(coverage * 255.0f));
}

namespace {

wixal::Result<RenderedImage> render(glyph::OverlapMode mode, std::span<const std::uint8_t> font,
                                    std::uint32_t width, std::uint32_t height,
                                    std::string_view image_format, std::string_view image_num,
                                    std::string_view display_date, std::int32_t image_index) {
    // 1. Raster, refused by the image library before anything else when too large.
    auto raster = new_raster(width, height);
    if (!raster) return raster.error();
    // The file name is set later; the image is filled blue before any glyph is blended.
    RenderedImage result{std::move(raster).value(), {}};
    detail::fill_blue(result.image.pixels.data(), result.image.pixels.size());
    const Raster raster_view(result.image);

    // 2. Font, opened anew from its bytes.
    auto opened = glyph::Face::open(font);
    // A font that fails to open fails the whole render with its error.
    if (!opened) return opened.error();
    glyph::Face& face = opened.value();

    // 3, 4. File name and label.
    const bool jpg = image_format == "jpg";
    // The pad width is the length of the image_num text, not its value.
    const std::string number = padded_number(image_index, image_num.size());
    result.file_name = "img_" + number + (jpg ? ".jpg" : ".png");
    // The double newline leaves one empty line between the number and the format.
    std::string label = "No." + number + "\n\nFormat: ";
    label += image_format;
    if (jpg) {
        label += "\nDate: ";
        label += display_date;
    }

    // 5, 6. Scale and placement.
    const float s = static_cast<float>(width / 10);
    // With ascender 800 and descender -200 (1000 units) and width 1000, s = 100 and f = 0.1, so
    // ascent 80 and descent -20.
    const float f = s / static_cast<float>(face.ascender() - face.descender());
    const float ascent = static_cast<float>(face.ascender()) * f;
    const float descent = static_cast<float>(face.descender()) * f;
    const float gap = static_cast<float>(face.line_gap()) * f;
    // The first baseline sits at the rounded ascent (80 above) and the left margin at a tenth of
    // it (8).
    const float y0 = static_cast<float>(round_to_i32(ascent));
    const float x0 = static_cast<float>(round_to_i32(ascent * 0.1f));
    // Baseline step per line: 100 + gap, e.g. 109 with a 90-unit line gap; empty lines also take
    // this step.
    const float advance = (ascent - descent) + gap;

    // 7, 8. Lines, glyphs, coverage walks.
    std::vector<std::uint8_t> coverage;
    float baseline = y0;
    std::size_t line_start = 0;
    while (true) {
        const std::size_t end = label.find('\n', line_start);
        const std::string_view line =
            std::string_view(label).substr(line_start, end == std::string::npos ? std::string::npos
                                                                                 : end - line_start);
        // Each line starts again at x0.
        float pen = 0.0f;
        for (char32_t c : decode_utf8(line)) {
            const std::uint32_t g = face.glyph_index(c);
            const float gx = x0 + pen;
            // The pen advances before the outline check, so spaces and other outline-less glyphs
            // still move it.
            pen += static_cast<float>(face.advance(g)) * f;
            const auto bounds = face.bounds(g);
            if (!bounds) continue;
            const glyph::PixelBox box = glyph::pixel_box(*bounds, gx, baseline, f);
            const std::uint32_t bw = box.width(), bh = box.height();
            if (bw == 0 || bh == 0) continue;
            // Skip boxes wholly outside the raster: every cell there is skipped anyway.
            if (box.right <= 0 || box.bottom <= 0 || std::int64_t{box.left} >= std::int64_t{width} ||
                std::int64_t{box.top} >= std::int64_t{height})
                continue;
            // The coverage walk, clipped to the raster: cells beyond it would
            // be skipped, so they are not rasterised.
            const std::int64_t c0 = std::max<std::int64_t>(0, -std::int64_t{box.left});
            // Box left -4, width 10, raster 100 wide: c0 = 4, c1 = 10, six columns; left 95 gives
            // c0 = 0, c1 = 5. The overlap test above keeps c1 > c0 and r1 > r0.
            const std::int64_t c1 = std::min<std::int64_t>(bw, std::int64_t{width} - box.left);
            const std::int64_t r0 = std::max<std::int64_t>(0, -std::int64_t{box.top});
            const std::int64_t r1 = std::min<std::int64_t>(bh, std::int64_t{height} - box.top);
            const glyph::Face::Window window{std::uint32_t(c0), std::uint32_t(r0),
                                             std::uint32_t(c1 - c0), std::uint32_t(r1 - r0)};
            // Coverage holds window.cols × window.rows levels, row by row, and is reused across
            // glyphs; any rasteriser error abandons the image.
            if (auto r = face.rasterize(g, gx, baseline, f, box, window, mode, coverage); !r)
                return r.error();
            // Levels are consumed in the window's row-major order; overlapping boxes blend one
            // after another.
            const std::uint8_t* level = coverage.data();
            for (std::uint32_t row = window.row0; row < window.row0 + window.rows; ++row)
                for (std::uint32_t col = window.col0; col < window.col0 + window.cols; ++col)
                    blend_cell(raster_view, box.left, box.top, col, row, *level++);
        }
        if (end == std::string::npos) break;
        // Step past the newline to the next line.
        line_start = end + 1;
        baseline = baseline + advance;
    }
    return result;
}

}  // namespace

namespace detail {

wixal::Result<RenderedImage> render_test_image_with(glyph::OverlapMode mode,
                                                    std::span<const std::uint8_t> font,
                                                    std::uint32_t width, std::uint32_t height,
                                                    std::string_view image_format,
                                                    std::string_view image_num,
                                                    std::string_view display_date,
                                                    std::int32_t image_index) {
    // Only allocation failure is turned into an error; other exceptions propagate.
    try {
        return render(mode, font, width, height, image_format, image_num, display_date,
                      image_index);
    } catch (const std::bad_alloc&) {
        return wixal::Error{"Image too large: out of memory"};
    }
}

}  // namespace detail

wixal::Result<RenderedImage> render_test_image(std::uint32_t width, std::uint32_t height,
                                               std::string_view image_format,
                                               std::string_view image_num,
                                               std::string_view /*image_string*/,
                                               std::string_view display_date,
                                               std::int32_t image_index) {
    // image_string plays no part in the image.
    return detail::render_test_image_with(glyph::OverlapMode::as_flagged, embedded_font(), width,
                                          height, image_format, image_num, display_date,
                                          image_index);
}

namespace detail {

// Pure blue, by doubling a filled prefix: memcpy runs at memory speed.
void fill_blue(std::uint8_t* p, std::size_t n) {
    // n counts bytes; a length not a multiple of 3 ends with a partial pixel.
    if (n == 0) return;
    const std::uint8_t pixel[3] = {0, 0, 255};
    std::size_t done = std::min<std::size_t>(n, 3);
    std::memcpy(p, pixel, done);
    while (done < n) {
        // k never exceeds done, so the copied range never overlaps its source: n = 10 goes 3, 6,
        // then 4 bytes to 10.
        const std::size_t k = std::min(done, n - done);
        std::memcpy(p + done, p, k);
        done += k;
    }
}

}  // namespace detail
}  // namespace vostrel
