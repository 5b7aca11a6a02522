/*
 * Turns a face, glyph and pixel size into a cached image. A request is rounded to a key and looked
 * up; on a miss the glyph is drawn through FreeType, copied into tightly packed rows and stored,
 * and the caller gets a pointer to the stored image. A miss may first empty the whole cache, which
 * frees the images handed out before.
 */
#include "terminalkit/glyph_atlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>

namespace norvo::terminalkit {
namespace {

// The strike of a bitmap-only face nearest above the size, else the largest.
int strikeFor(FT_Face face, double pixelSize) {
  // Starts from strike 0, so the face must have one. With strikes of 16, 32 and 64 pixels, a wish
  // for 26 picks 32 and a wish for 100 picks 64.
  int best = 0;
  for (int i = 0; i < face->num_fixed_sizes; ++i) {
    const double ppem = face->available_sizes[i].y_ppem / 64.0;
    const double bestPpem = face->available_sizes[best].y_ppem / 64.0;
    const bool above = ppem >= pixelSize, bestAbove = bestPpem >= pixelSize;
    if ((above && (!bestAbove || ppem < bestPpem)) || (!above && !bestAbove && ppem > bestPpem)) best = i;
  }
  return best;
}

bool setSize(FT_Face face, std::int32_t size64, double& bitmapScale) {
  bitmapScale = 1;
  // At 72 dpi a point is a pixel, so size64 passes as pixels in 1/64 steps.
  if (FT_IS_SCALABLE(face)) return FT_Set_Char_Size(face, 0, size64, 72, 72) == 0;
  if (face->num_fixed_sizes <= 0) return false;
  const int strike = strikeFor(face, size64 / 64.0);
  if (FT_Select_Size(face, strike) != 0) return false;
  // For 26 pixels drawn from a 104-pixel strike this is 0.25.
  bitmapScale = (size64 / 64.0) / (face->available_sizes[strike].y_ppem / 64.0);
  return true;
}

}  // namespace

std::size_t TerminalGlyphAtlas::KeyHash::operator()(const Key& k) const {
  std::size_t h = std::hash<const void*>()(k.source);
  h = h * 1000003u ^ k.glyph;
  h = h * 1000003u ^ static_cast<std::uint32_t>(k.size64);
  return h * 2u + (k.oblique ? 1 : 0);
}

TerminalGlyphAtlas::TerminalGlyphAtlas() = default;
TerminalGlyphAtlas::~TerminalGlyphAtlas() = default;

const TerminalGlyphImage* TerminalGlyphAtlas::glyph(const TerminalFace& face, std::uint32_t glyph, double pixelSize) {
  // Rounding to 1/64 pixel makes near sizes share an entry: 26 and 26.005 both give 1664.
  const Key key{&face.source(), glyph, static_cast<std::int32_t>(std::lround(pixelSize * 64)), face.oblique()};
  if (auto it = entries_.find(key); it != entries_.end()) return it->second.get();
  std::unique_ptr<TerminalGlyphImage> image = render(face, glyph, key.size64);
  // Emptied before the new image goes in, so the pointer returned is not among those freed. A null
  // image is stored too, which spares a space or failed glyph another rendering.
  if (entries_.size() >= kMaxGlyphs || (image && bytes_ + image->pixels.size() > kMaxBytes)) {
    entries_.clear();
    bytes_ = 0;
    ++emptied_;
  }
  if (image) bytes_ += image->pixels.size();
  auto [it, inserted] = entries_.emplace(key, std::move(image));
  return it->second.get();
}

std::unique_ptr<TerminalGlyphImage> TerminalGlyphAtlas::render(const TerminalFace& face, std::uint32_t glyph,
                                                               std::int32_t size64) {
  FT_Face ft = face.ftFace();
  if (ft == nullptr || size64 <= 0) return nullptr;
  double bitmapScale = 1;
  if (!setSize(ft, size64, bitmapScale)) return nullptr;
  FT_Matrix shear{0x10000, static_cast<FT_Fixed>(std::lround(kObliqueShear * 0x10000)), 0, 0x10000};
  FT_Set_Transform(ft, face.oblique() ? &shear : nullptr, nullptr);
  const FT_Int32 flags = FT_LOAD_COLOR | (FT_IS_SCALABLE(ft) ? FT_LOAD_TARGET_LIGHT : FT_LOAD_DEFAULT);
  const bool loaded = FT_Load_Glyph(ft, glyph, flags) == 0;
  const bool drawn = loaded && (ft->glyph->format == FT_GLYPH_FORMAT_BITMAP ||
                                FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0);
  // The transform stays on the face until replaced, so it is reset before the return below for
  // anything else that loads glyphs from it.
  FT_Set_Transform(ft, nullptr, nullptr);
  ++rendered_;
  if (!drawn) return nullptr;
  const FT_Bitmap& b = ft->glyph->bitmap;
  if (b.width == 0 || b.rows == 0) return nullptr;

  auto image = std::make_unique<TerminalGlyphImage>();
  image->width = static_cast<int>(b.width);
  image->height = static_cast<int>(b.rows);
  image->left = ft->glyph->bitmap_left;
  image->top = ft->glyph->bitmap_top;
  image->bitmapScale = bitmapScale;
  image->serial = nextSerial_++;
  const bool color = b.pixel_mode == FT_PIXEL_MODE_BGRA;
  image->format = color ? TerminalGlyphImage::Format::kColor : TerminalGlyphImage::Format::kCoverage;
  image->stride = image->width * (color ? 4 : 1);
  image->pixels.resize(static_cast<std::size_t>(image->stride) * image->height);
  for (int row = 0; row < image->height; ++row) {
    // FreeType's rows may be padded, so its pitch can differ from the image's stride.
    const unsigned char* src = b.buffer + static_cast<std::ptrdiff_t>(row) * b.pitch;
    std::uint8_t* dst = image->pixels.data() + static_cast<std::ptrdiff_t>(row) * image->stride;
    switch (b.pixel_mode) {
      case FT_PIXEL_MODE_BGRA:
        std::memcpy(dst, src, static_cast<std::size_t>(image->stride));
        break;
      case FT_PIXEL_MODE_MONO:
        // One bit per pixel, the highest bit first: pixel 10 is bit 0x20 of byte 1.
        for (int x = 0; x < image->width; ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        break;
      case FT_PIXEL_MODE_GRAY:
        for (int x = 0; x < image->width; ++x) {
          // Stretches fewer grey levels to 0..255: with 16 levels, 7 becomes 119.
          dst[x] = static_cast<std::uint8_t>(b.num_grays == 256 ? src[x] : src[x] * 255 / std::max(1, b.num_grays - 1));
        }
        break;
      default:
        return nullptr;
    }
  }
  return image;
}

}  // namespace norvo::terminalkit
