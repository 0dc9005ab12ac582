/*
 * Checks the font bytes built into the program: the sfnt header, the revision and vertical metrics
 * read both from FreeType's tables and from Face's accessors, the bounds and advance of 'N', a few
 * code point mappings, and that Face::open refuses bytes that are not a font.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "renderer/embedded_font.hpp"
#include "renderer/glyph_raster.hpp"
#include FT_TRUETYPE_TABLES_H

namespace {

TEST(EmbeddedFont, IsTheExpectedRevisionWithItsVerticalMetrics) {
    const auto bytes = vostrel::embedded_font();
    ASSERT_GT(bytes.size(), 5'000'000u);
    // The file starts with sfnt version 1.0 (TrueType outlines).
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 0);

    auto face = vostrel::glyph::Face::open(bytes);
    ASSERT_TRUE(face.ok()) << face.error().message;
    const FT_Face ft = face.value().ft_face();
    const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HEAD));
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA));
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    ASSERT_TRUE(head && hhea && os2);
    // Font_Revision is 16.16 fixed point (revision * 65536), so dividing by 65.536 gives revision
    // * 1000, here 2004.
    EXPECT_EQ(std::lround(head->Font_Revision / 65.536), 2004);  // 2.004 in 16.16
    EXPECT_EQ(head->Units_Per_EM, 1000);
    EXPECT_EQ(hhea->Ascender, 1160);
    EXPECT_EQ(hhea->Descender, -288);
    EXPECT_EQ(hhea->Line_Gap, 0);
    // With bit 7 (USE_TYPO_METRICS) clear, the hhea values are the ones that apply, and Face's
    // accessors must report the same.
    EXPECT_EQ(os2->fsSelection & (1u << 7), 0u);  // typographic metrics not used
    EXPECT_EQ(face.value().ascender(), 1160);
    EXPECT_EQ(face.value().descender(), -288);
    EXPECT_EQ(face.value().line_gap(), 0);
    EXPECT_FALSE(FT_HAS_KERNING(ft));
}

TEST(EmbeddedFont, GlyphHeadersAndAdvancesOfTheWorkedExample) {
    auto face = vostrel::glyph::Face::open(vostrel::embedded_font());
    ASSERT_TRUE(face.ok());
    const std::uint32_t n = face.value().glyph_index(U'N');
    ASSERT_NE(n, 0u);
    const auto b = face.value().bounds(n);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->x_min, 86);
    EXPECT_EQ(b->y_min, 0);
    EXPECT_EQ(b->x_max, 677);
    EXPECT_EQ(b->y_max, 745);
    EXPECT_EQ(face.value().advance(n), 764);
    EXPECT_FALSE(face.value().bounds(face.value().glyph_index(U' ')));  // no outline
    EXPECT_EQ(face.value().glyph_index(U'\uE000'), 0u);                 // unmapped
    EXPECT_NE(face.value().glyph_index(U'\u65E5'), 0u);                 // a kanji
    EXPECT_NE(face.value().glyph_index(U'\U00020B9F'), 0u);             // beyond the BMP
}

TEST(EmbeddedFont, GarbageIsNotAFont) {
    // Three nonzero bytes followed by zeros: open must fail with the fixed message instead of a
    // FreeType code.
    const std::uint8_t junk[64] = {1, 2, 3};
    const auto face = vostrel::glyph::Face::open(junk);
    ASSERT_FALSE(face.ok());
    EXPECT_EQ(face.error().message, "Failed to load font");
}

}  // namespace
