/*
 * Loads a TrueType face from memory with FreeType and rasterises single glyphs into 8-bit coverage
 * windows. Face::open checks the font and keeps pointers into the caller's bytes for the loca and
 * glyf tables, so those bytes must outlive the Face. bounds reads a glyph's box straight from
 * glyf. rasterize scales the unscaled outline into 26.6 pixels itself and renders it through span
 * callbacks. Overlap-flagged outlines take a 4x4-oversampled path that sums coverage as row
 * differences; the rest are written directly.
 */
#include "renderer/glyph_raster.hpp"

#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace vostrel::glyph {
namespace {

// Big-endian reads, the byte order of every sfnt table.
std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
           (std::uint32_t{p[2]} << 8) | p[3];
}

// An empty Table, with null data and size 0, marks a missing or unusable table.
struct Table {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Walks the sfnt directory: numTables at offset 4, then 16-byte records from offset 12 holding
// tag, checksum, offset and length. It gives an empty Table when the header or directory is cut
// short, the tag is absent, or the table runs past the end; offset + len is summed in 64 bits so
// it cannot wrap.
Table find_table(std::span<const std::uint8_t> font, const char (&tag)[5]) {
    if (font.size() < 12) return {};
    const unsigned count = be16(font.data() + 4);
    if (12 + std::size_t{count} * 16 > font.size()) return {};
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t* rec = font.data() + 12 + i * 16;
        if (std::memcmp(rec, tag, 4) != 0) continue;
        const std::uint64_t off = be32(rec + 8), len = be32(rec + 12);
        if (off + len > font.size()) return {};
        return {font.data() + off, static_cast<std::size_t>(len)};
    }
    return {};
}

// std::lround without the library call: the nearest integer, halves away from zero.
inline FT_Pos round_half_away(double v) {
    // Example: 2.5 gives t = 2 and rest 0.5, so 3; -2.5 gives -3; 2.49 stays 2.
    const double t = std::trunc(v);
    const double rest = v - t;  // exact
    return static_cast<FT_Pos>(t) + (rest >= 0.5 ? 1 : rest <= -0.5 ? -1 : 0);
}

// Saturates at both int32 limits and maps NaN to 0, where a plain cast of such values would be
// undefined.
std::int32_t to_i32(float v) {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// Sums, per pixel of the box, the oversampled spans the way FreeType's
// overlap path does: each sub-pixel adds (coverage + 8) / 16, and a pixel that
// reaches 256 keeps 255. A pixel's total never exceeds 256 (16 sub-pixels of at
// most 16), so summing first and clamping once gives the same bytes. The sums
// are kept as differences along each row: a span adds to its partial end
// pixels and, in one step, to the whole pixels between them.
struct OversampledTarget {
    // Each row has one slot more than the window, because a span ending in the last pixel writes
    // to last + 1.
    std::int32_t* diffs;         // (width + 1) a row
    std::int64_t height;         // of the box, in pixels
    // Spans arrive in box coordinates; they are shifted by col0 x 4 sub-pixels and by row0 rows
    // into the window.
    std::int64_t col0, row0;     // the window within the box
    std::int64_t width, rows;    // of the window
};

constexpr int kScale = 4;  // FreeType's oversampling for flagged outlines

// FreeType calls this once for each oversampled scanline y, counted upward from the box bottom.
// Four scanlines fold into one output row, flipped so that row 0 is the top. Example: with height
// 10 and row0 0, y = 0 to 3 land in row 9 and y = 36 to 39 in row 0.
void oversampled_spans(int y, int count, const FT_Span* spans, void* user) {
    static_assert(kScale == 4, "shifts below assume 4 sub-pixels");
    auto* t = static_cast<OversampledTarget*>(user);
    // Besides skipping rows below the box, this keeps y / kScale, which truncates toward zero,
    // from mapping y = -1 to -3 into the bottom row.
    if (y < 0) return;
    const std::int64_t row = t->height - 1 - y / kScale - t->row0;
    if (row < 0 || row >= t->rows) return;
    std::int32_t* d = t->diffs + row * (t->width + 1);
    // Spans hold 16-bit positions, so all of this fits in int.
    const int shift = static_cast<int>(t->col0 * kScale);
    const int limit = static_cast<int>(t->width * kScale);
    for (; count-- > 0; ++spans) {
        // Example: coverage 255 gives (255 + 8) >> 4 = 16, the most a sub-pixel adds; coverage 7
        // gives 0, and the span is skipped.
        const int cover = (spans->coverage + kScale * kScale / 2) >> 4;
        const int sx = spans->x - shift;
        const int x = sx > 0 ? sx : 0;
        const int end = std::min(sx + int{spans->len}, limit);
        if (cover == 0 || x >= end) continue;
        // The partial pixels at both ends, the whole ones between: this also
        // holds when the span lies within one pixel (first == last).
        const int first = x >> 2, last = (end - 1) >> 2;
        // Example: with cover 16, x = 2 and end = 9, first = 0 and last = 2, head = 32 and tail =
        // 16. The differences become +32, +32, -48 and -16, and their running sum gives 32, 64,
        // 16, 0.
        const int head = cover * (((first + 1) << 2) - x);
        const int tail = cover * (end - (last << 2));
        d[first] += head;
        d[first + 1] += (cover << 2) - head;
        d[last] += tail - (cover << 2);
        d[last + 1] -= tail;
    }
}

struct DirectTarget {
    std::uint8_t* coverage;
    std::int64_t height;
    std::int64_t col0, row0;
    std::int64_t width, rows;
};

// Each scanline is one pixel row, flipped the same way, and each span's coverage byte is written
// as it stands over its run clipped to the window.
void direct_spans(int y, int count, const FT_Span* spans, void* user) {
    auto* t = static_cast<DirectTarget*>(user);
    const std::int64_t row = t->height - 1 - y - t->row0;
    if (row < 0 || row >= t->rows) return;
    std::uint8_t* line = t->coverage + row * t->width;
    for (; count-- > 0; ++spans) {
        const std::int64_t sx = std::int64_t{spans->x} - t->col0;
        const std::int64_t x = std::max<std::int64_t>(sx, 0);
        const std::int64_t end = std::min<std::int64_t>(sx + spans->len, t->width);
        if (x < end) std::memset(line + x, spans->coverage, std::size_t(end - x));
    }
}

}  // namespace

// Whole-pixel box around the glyph bounds scaled by f, with the origin at (x, y) and y growing
// downward. It floors the left and top and ceils the right and bottom, so partial pixels stay
// inside. Example: x = 10, f = 0.5, x_min = -3 and x_max = 20 give floor(8.5) = 8 and ceil(20) =
// 20.
PixelBox pixel_box(const Bounds& b, float x, float y, float f) {
    return {to_i32(std::floor(x + float(b.x_min) * f)), to_i32(std::floor(y - float(b.y_max) * f)),
            to_i32(std::ceil(x + float(b.x_max) * f)), to_i32(std::ceil(y - float(b.y_min) * f))};
}

// On any early return the partly built Face is destroyed, and its destructor frees whichever
// handles exist; a handle is set back to null after a failed creation call so that only real ones
// are freed.
wixal::Result<Face> Face::open(std::span<const std::uint8_t> bytes) {
    Face face;
    const wixal::Error failed{"Failed to load font"};
    if (FT_Init_FreeType(&face.library_) != 0) {
        face.library_ = nullptr;
        return failed;
    }
    if (FT_New_Memory_Face(face.library_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                           &face.face_) != 0) {
        face.face_ = nullptr;
        return failed;
    }
    if (!FT_IS_SFNT(face.face_) || !FT_IS_SCALABLE(face.face_)) return failed;

    const Table head = find_table(bytes, "head");
    const Table loca = find_table(bytes, "loca");
    const Table glyf = find_table(bytes, "glyf");
    // head must reach its indexToLocFormat field at offset 50: nonzero there means 32-bit loca
    // entries, and zero means 16-bit entries that store half the offset.
    if (head.size < 54 || loca.data == nullptr || glyf.data == nullptr) return failed;
    face.long_loca_ = be16(head.data + 50) != 0;
    face.loca_ = loca.data;
    face.loca_size_ = loca.size;
    face.glyf_ = glyf.data;
    face.glyf_size_ = glyf.size;

    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face.face_, FT_SFNT_HHEA));
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face.face_, FT_SFNT_OS2));
    if (hhea == nullptr) return failed;
    face.ascender_ = hhea->Ascender;
    face.descender_ = hhea->Descender;
    face.line_gap_ = hhea->Line_Gap;
    // version 0xFFFF is how FreeType marks a missing OS/2 table. When the table is real and
    // fsSelection bit 7 (use typo metrics) is set, its typo metrics replace those from hhea.
    if (os2 != nullptr && os2->version != 0xFFFF && (os2->fsSelection & (1u << 7))) {
        face.ascender_ = os2->sTypoAscender;
        face.descender_ = os2->sTypoDescender;
        face.line_gap_ = os2->sTypoLineGap;
    }
    if (face.ascender_ - face.descender_ == 0) return failed;
    return face;
}

// The move takes both FreeType handles and nulls them in the source, so only one destructor frees
// them; the table pointers and metrics are plain copies.
Face::Face(Face&& o) noexcept
    : library_(std::exchange(o.library_, nullptr)),
      face_(std::exchange(o.face_, nullptr)),
      glyf_(o.glyf_), glyf_size_(o.glyf_size_), loca_(o.loca_), loca_size_(o.loca_size_),
      long_loca_(o.long_loca_), ascender_(o.ascender_), descender_(o.descender_),
      line_gap_(o.line_gap_) {}

// The face is done before the library that owns it.
Face::~Face() {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
}

std::uint32_t Face::glyph_index(char32_t c) const {
    return FT_Get_Char_Index(face_, static_cast<FT_ULong>(c));
}

// Advance in unscaled font units; a failed lookup gives 0 instead of an error.
std::int32_t Face::advance(std::uint32_t glyph) const {
    FT_Fixed adv = 0;
    if (FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE, &adv) != 0) return 0;
    return static_cast<std::int32_t>(adv);
}

// loca gives the glyph's start and the next glyph's start, and bytes 2 to 9 of the glyph header
// hold its box. A glyph with no outline (to equal to from), entries past loca or glyf, or a header
// shorter than 10 bytes give nullopt. Example with short loca: entries 100 and 150 give bytes 200
// to 300.
std::optional<Bounds> Face::bounds(std::uint32_t glyph) const {
    std::size_t from = 0, to = 0;
    if (long_loca_) {
        // Entry glyph + 1 must exist as well, hence room for glyph + 2 entries.
        if ((std::size_t{glyph} + 2) * 4 > loca_size_) return std::nullopt;
        from = be32(loca_ + glyph * 4);
        to = be32(loca_ + glyph * 4 + 4);
    } else {
        if ((std::size_t{glyph} + 2) * 2 > loca_size_) return std::nullopt;
        from = std::size_t{be16(loca_ + glyph * 2)} * 2;
        to = std::size_t{be16(loca_ + glyph * 2 + 2)} * 2;
    }
    if (to <= from || to > glyf_size_ || to - from < 10) return std::nullopt;
    const std::uint8_t* g = glyf_ + from;
    return Bounds{static_cast<std::int16_t>(be16(g + 2)), static_cast<std::int16_t>(be16(g + 4)),
                  static_cast<std::int16_t>(be16(g + 6)), static_cast<std::int16_t>(be16(g + 8))};
}

wixal::Result<void> Face::rasterize(std::uint32_t glyph, float x, float y, float f,
                                    const PixelBox& box, OverlapMode mode,
                                    std::vector<std::uint8_t>& coverage) {
    return rasterize(glyph, x, y, f, box, Window{0, 0, box.width(), box.height()}, mode, coverage);
}

// Fills coverage with cols x rows bytes, row 0 at the top, for the part of the box the window
// selects. The bounds are checked by subtraction so col0 + cols cannot wrap. An empty window, a
// glyph that is not an outline, or an outline without points succeeds with all zeros.
wixal::Result<void> Face::rasterize(std::uint32_t glyph, float x, float y, float f,
                                    const PixelBox& box, const Window& window, OverlapMode mode,
                                    std::vector<std::uint8_t>& coverage) {
    const std::uint32_t w = box.width(), h = box.height();
    if (window.col0 > w || window.row0 > h || window.cols > w - window.col0 ||
        window.rows > h - window.row0)
        return wixal::Error{"Glyph window outside its box"};
    coverage.assign(std::size_t{window.cols} * window.rows, 0);
    if (window.cols == 0 || window.rows == 0) return {};
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0)
        return wixal::Error{"Failed to load glyph " + std::to_string(glyph)};
    FT_GlyphSlot slot = face_->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return {};
    FT_Outline& outline = slot->outline;

    // Flagged outlines get FreeType's 4x4 oversampling, reproduced here with the
    // same raster calls. Spans carry 16-bit positions (up to 32,767): a box wider
    // than 8,191 pixels does not fit them four times over, so it is drawn
    // directly, whose spans have the same limit in whole pixels.
    bool oversample = (outline.flags & FT_OUTLINE_OVERLAP) != 0 &&
                      mode == OverlapMode::as_flagged;
    // Example: w = 8,192 gives 32,768, above 0x7FFF, so the glyph is drawn directly; w = 8,191
    // gives 32,764 and stays oversampled.
    if (oversample && std::int64_t{w} * kScale > 0x7FFF) oversample = false;

    // Font units to 26.6 pixels relative to the box's lower-left corner (y up).
    const double ox = double(x) - box.left, oy = double(box.bottom) - double(y), fd = f;
    for (int i = 0; i < outline.n_points; ++i) {
        FT_Vector& p = outline.points[i];
        const FT_Pos px = round_half_away((ox + double(p.x) * fd) * 64.0);
        const FT_Pos py = round_half_away((oy + double(p.y) * fd) * 64.0);
        p.x = oversample ? px * kScale : px;
        p.y = oversample ? py * kScale : py;
    }
    outline.flags &= ~FT_OUTLINE_OVERLAP;  // the raster itself does not look at it

    FT_Raster_Params params{};
    // With AA and DIRECT, FreeType fills no bitmap and only calls gray_spans, so the target alone
    // decides where coverage goes.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT;
    FT_Error err = 0;
    if (oversample) {
        const std::size_t stride = std::size_t{window.cols} + 1;
        // diffs_ is a member, so its buffer is reused across glyphs; it is zeroed again for each
        // call.
        diffs_.assign(stride * window.rows, 0);
        OversampledTarget target{diffs_.data(), h, window.col0, window.row0, window.cols,
                                 window.rows};
        params.gray_spans = &oversampled_spans;
        params.user = &target;
        err = FT_Outline_Render(library_, &outline, &params);
        // A running sum along each row turns the differences into coverage; the extra slot at the
        // row's end is never added in.
        for (std::uint32_t r = 0; r < window.rows; ++r) {
            const std::int32_t* d = diffs_.data() + std::size_t{r} * stride;
            std::uint8_t* out = coverage.data() + std::size_t{r} * window.cols;
            std::int32_t sum = 0;
            for (std::uint32_t c = 0; c < window.cols; ++c) {
                sum += d[c];
                out[c] = static_cast<std::uint8_t>(sum < 255 ? sum : 255);
            }
        }
    } else {
        DirectTarget target{coverage.data(), h, window.col0, window.row0, window.cols,
                            window.rows};
        params.gray_spans = &direct_spans;
        params.user = &target;
        err = FT_Outline_Render(library_, &outline, &params);
    }
    // A render error is returned only after the sums are folded in, so coverage may hold a partial
    // glyph.
    if (err != 0) return wixal::Error{"Failed to render glyph " + std::to_string(glyph)};
    return {};
}

}  // namespace vostrel::glyph
