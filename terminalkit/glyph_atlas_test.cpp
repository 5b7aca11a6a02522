/*
 * Checks the atlas through its render counter, image serials and sizes. A repeated request for the
 * same face, glyph and pixel size gives the stored image again, while another size or slant
 * renders anew. Colour glyphs carry a scale that brings their bitmap to the requested size, and a
 * full atlas drops everything before it takes one more glyph. Each test builds its own atlas, so
 * its counts start from zero.
 */
#include "terminalkit/glyph_atlas.h"

#include <gtest/gtest.h>
#include <hb.h>

#include "terminalkit/fonts.h"

namespace norvo::terminalkit {
namespace {

// Gives 0, the font's missing-glyph index, when the face does not map c.
std::uint32_t glyphOf(const TerminalFace& face, char32_t c) {
  hb_codepoint_t g = 0;
  hb_font_get_nominal_glyph(face.hbFont(), c, &g);
  return g;
}

TEST(GlyphAtlas, RendersOnceAndKeepsIt) {
  const TerminalFace face = TerminalFontChoice(TerminalFontChoice::Kind::jetBrainsMono).font(13);
  TerminalGlyphAtlas atlas;
  const TerminalGlyphImage* a = atlas.glyph(face, glyphOf(face, U'A'), 26);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->format, TerminalGlyphImage::Format::kCoverage);
  EXPECT_GT(a->width, 8);
  EXPECT_GT(a->top, 12);  // a capital stands well above the baseline at 26 pixels
  EXPECT_EQ(a->bitmapScale, 1);
  const std::uint64_t serial = a->serial;
  EXPECT_EQ(atlas.glyph(face, glyphOf(face, U'A'), 26)->serial, serial);
  EXPECT_EQ(atlas.rendered(), 1u);
  EXPECT_NE(atlas.glyph(face, glyphOf(face, U'A'), 13)->serial, serial);  // another size
  EXPECT_NE(atlas.glyph(face.obliqued(), glyphOf(face, U'A'), 26)->serial, serial);
  EXPECT_EQ(atlas.rendered(), 3u);

  // A space has no ink; asking again renders nothing more.
  EXPECT_EQ(atlas.glyph(face, glyphOf(face, U' '), 26), nullptr);
  EXPECT_EQ(atlas.glyph(face, glyphOf(face, U' '), 26), nullptr);
  // A at 26, A at 13, the obliqued A and the space make four; the space's lack of an image is
  // remembered too.
  EXPECT_EQ(atlas.rendered(), 4u);
}

TEST(GlyphAtlas, ColourBitmapsComeFromTheNearestStrike) {
  const auto emoji = TerminalFonts::substituteFace(U'\U0001F680', 0, 13);
  ASSERT_TRUE(emoji);
  TerminalGlyphAtlas atlas;
  const TerminalGlyphImage* g = atlas.glyph(*emoji, glyphOf(*emoji, U'\U0001F680'), 30);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->format, TerminalGlyphImage::Format::kColor);
  EXPECT_EQ(g->stride, g->width * 4);
  EXPECT_LT(g->bitmapScale, 1);  // the strike is larger than 30 pixels
  // The scaled height may lie between 24 and 48 pixels.
  EXPECT_NEAR(g->height * g->bitmapScale, 30 * 1.2, 30 * 0.4);
}

TEST(GlyphAtlas, EmptiedWholeAtItsLimit) {
  const TerminalFace face = TerminalFontChoice(TerminalFontChoice::Kind::jetBrainsMono).font(13);
  TerminalGlyphAtlas atlas;
  const std::uint32_t glyph = glyphOf(face, U'x');
  for (std::size_t i = 0; i < TerminalGlyphAtlas::kMaxGlyphs; ++i) {
    // Sizes rise by 1/64 pixel from 4, so every pass asks for a new entry and the loop ends
    // exactly at the limit.
    atlas.glyph(face, glyph, 4 + static_cast<double>(i) / 64);
  }
  EXPECT_EQ(atlas.size(), TerminalGlyphAtlas::kMaxGlyphs);
  EXPECT_EQ(atlas.emptied(), 0u);
  atlas.glyph(face, glyph, 200);
  EXPECT_EQ(atlas.emptied(), 1u);
  EXPECT_EQ(atlas.size(), 1u);
}

}  // namespace
}  // namespace norvo::terminalkit
